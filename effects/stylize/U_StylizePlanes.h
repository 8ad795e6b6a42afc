#pragma once
// Working planes of the Truchet and line halftone effects (see core/U_Planes.h).
#include "core/U_Planes.h"

template <class T>
using TStylizePlane = TPlane<T>;
