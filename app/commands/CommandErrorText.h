// The one table that turns a command's result code into the message shown to the user: the
// windows' error boxes, the file jobs' error dialog and quillora-cli all read it from here.
#pragma once

#include <cstdint>
#include <string>

namespace TrovApp {

// Catalogue number of the message for a result code (protocol codes, core/protocol/Codes.h);
// codes without a message of their own get the general failure message.
uint32_t CommandErrorTextId(uint32_t code);
// The message text itself, from the loaded text catalogue.
std::string CommandErrorText(uint32_t code);

}  // namespace TrovApp
