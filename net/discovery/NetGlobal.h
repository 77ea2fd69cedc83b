// The program's global data block as the network library sees it: the program hands its
// address over once at start-up; discovery reads nSoftwareType and bNoUseTrov through it.
#pragma once

namespace TrovGlobal {
struct GlobalData;
}

namespace TrovNet {

// Stores the pointer (null clears it). Nothing else happens.
void SetGlobalDataPointer(TrovGlobal::GlobalData* data);
// The stored pointer; null until SetGlobalDataPointer was called.
TrovGlobal::GlobalData* GlobalDataPointer();

}  // namespace TrovNet
