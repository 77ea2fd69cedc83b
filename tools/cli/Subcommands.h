// The subcommands of quillora-cli, one group per file: queries, transfers, changes and
// search, chat and its history, this PC's boxes, the members discovery finds, and the
// device's HTTP interface.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/CliContext.h"

namespace TrovCli {

using SubcommandFn = int (*)(CliContext&, std::vector<std::string>&);

struct Subcommand {
    const char* name;
    SubcommandFn run;
    const char* usage;    // arguments after the name
    const char* help;     // one line for the list of subcommands
    const char* details;  // the rest of "SUBCOMMAND --help": what the arguments and flags do
};

// Every subcommand in the order --help lists them.
const std::vector<Subcommand>& AllSubcommands();

// QueryCommands.cpp
int CmdList(CliContext&, std::vector<std::string>&);
int CmdBoxes(CliContext&, std::vector<std::string>&);
int CmdStat(CliContext&, std::vector<std::string>&);
int CmdType(CliContext&, std::vector<std::string>&);
int CmdExists(CliContext&, std::vector<std::string>&);
int CmdFs(CliContext&, std::vector<std::string>&);
int CmdDf(CliContext&, std::vector<std::string>&);
int CmdLinkInfo(CliContext&, std::vector<std::string>&);
int CmdMemberInfo(CliContext&, std::vector<std::string>&);
int CmdModeTime(CliContext&, std::vector<std::string>&);
// TransferCommands.cpp (on the copy and move jobs)
int CmdCp(CliContext&, std::vector<std::string>&);
int CmdMv(CliContext&, std::vector<std::string>&);
// SendCommand.cpp
int CmdSend(CliContext&, std::vector<std::string>&);
// ChangeCommands.cpp
int CmdMkdir(CliContext&, std::vector<std::string>&);
int CmdRm(CliContext&, std::vector<std::string>&);
int CmdLn(CliContext&, std::vector<std::string>&);
int CmdSearch(CliContext&, std::vector<std::string>&);
// ChatCommand.cpp
int CmdChat(CliContext&, std::vector<std::string>&);
// ChatHistoryCommand.cpp
int CmdChatHistory(CliContext&, std::vector<std::string>&);
// DeviceCommands.cpp
int CmdDevice(CliContext&, std::vector<std::string>&);
// BoxCommands.cpp
int CmdBox(CliContext&, std::vector<std::string>&);
// MembersCommand.cpp
int CmdMembers(CliContext&, std::vector<std::string>&);
// MemberAddressCommand.cpp: members add|remove ADDRESS
int CmdMemberAddress(CliContext&, std::vector<std::string>&);

// QueryCommands.cpp: which attributes of a member text are numbers, and reading one
// (decimal digits only, no sign, no leading zero).
bool IsNumericMemberAttribute(const std::string& name);
bool ReadDecimal(const std::string& text, uint64_t& out);

}  // namespace TrovCli
