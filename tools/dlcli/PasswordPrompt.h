// --ask-password: the password asked for on the process's terminal, with its
// echo off, never on the command line or standard input.
#pragma once

#include <optional>
#include <string>

namespace dl::cli {

struct PasswordAnswer {
    std::optional<std::string> password; // as typed, without the line's end
    std::string error; // when there is none: why
};

// Writes `prompt` to the terminal and reads one line with the echo off; a
// signal meanwhile puts the echo back before it ends the process.
PasswordAnswer askPassword(const std::string& prompt);

} // namespace dl::cli
