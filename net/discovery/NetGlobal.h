// The program's global data block as the network library sees it: the program hands its
// address over once at start-up; discovery reads nSoftwareType and bNoUseTrov through it. A
// member running beside others in one process puts its own block in its threads' context
// (util/context/ThreadContext.h, the network slot), which takes precedence.
#pragma once

namespace TrovGlobal {
struct GlobalData;
}

namespace TrovNet {

// Stores the process pointer (null clears it). Nothing else happens.
void SetGlobalDataPointer(TrovGlobal::GlobalData* data);
// The calling thread's context's block when it has one, else the process pointer (null until
// SetGlobalDataPointer was called).
TrovGlobal::GlobalData* GlobalDataPointer();

}  // namespace TrovNet
