#pragma once
// Fills the effect dispatch table with every effect routine that exists.
void InstallEffectTable();
