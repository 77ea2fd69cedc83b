// The one table that turns a command's result code into the message shown to the user: the
// windows' error boxes, the file jobs' error dialog and quillora-cli all read it from here.
#pragma once

#include <cstdint>
#include <string>

namespace TrovApp {

// A result no member sends: a copy job's source changed while it was copied (its size or its
// last write differ at the end from the start), so the copy was removed.
inline constexpr uint8_t kResultSourceChanged = 64;

// Catalogue number of the message for a result code (protocol codes, core/protocol/Codes.h);
// codes without a message of their own get the general failure message.
uint32_t CommandErrorTextId(uint32_t code);
// The message text itself, from the loaded text catalogue.
std::string CommandErrorText(uint32_t code);

}  // namespace TrovApp
