#pragma once
// A full effect run that tells its caller how it ended (the batch waits on this instead of
// polling the running effect number).
#include <functional>

// Its result published; or it failed (also refused or without a routine; the previous picture is
// back); or it was cancelled (the picture painted so far stays shown).
enum class TEffectOutcome { Ok, Failed, Cancelled };

struct TFullRunReport {
    // Queued to the user-interface thread once the run has ended and its number is back to -1.
    std::function<void(TEffectOutcome)> Done;
    // The caller records the result in the undo history itself (the batch, after saving it).
    bool NoHistory = false;
};

// As ProcessEffect (core/U_EffectRunner.h) with Preview false, reporting through Report.
void ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, TFullRunReport Report);
