// Instruction counts per frame stage: with FX_STAGE_COUNTS set when the module loads, every stage
// boundary of the frame pipeline finishes the GPU work issued so far and closes a callgrind count
// named after the stage that just ended ("stage stab", ..., "stage debris"). llvmpipe defers
// drawing until a flush, so without the finish a stage's drawing would be counted in whichever
// later stage happened to flush it. Outside callgrind, or built without valgrind's header, the
// counts are no-ops and only the finishes remain; without the switch nothing happens at all.
//
// fxhost's bench honours the same switch: it closes counts around each of its frames and copies,
// and starts callgrind's instrumentation after its warm-up (bench/callgrind_frames reads the
// dumps).
#pragma once

namespace zirod {

// The switch as read when the module loaded (or as a test set it).
bool StageCountsEnabled();
void SetStageCountsEnabledForTesting(bool enabled);

// Under the switch: glFinish, then a callgrind dump named `interval`, which holds everything the
// process executed since the previous dump.
void CloseStageCount(const char* interval);

// Under the switch: starts callgrind's instrumentation (for a run with --instr-atstart=no) and
// closes everything before this point as `interval`.
void StartStageCounts(const char* interval);

// True when the process runs under valgrind and this build can talk to callgrind.
bool UnderCallgrind();

}  // namespace zirod
