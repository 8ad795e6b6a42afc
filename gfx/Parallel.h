#pragma once
// oneTBB's parallel loops. Qt defines "emit" as a macro, which breaks TBB's headers when a Qt header
// came first; this wrapper includes them safely in any order.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")
