// The program runner: the "start " and "Explorer " command lines of the
// window and the About page, parsed here and never handed to a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dl {

// Window styles a command line is started with.
namespace windowStyle {
constexpr int kHidden = 0;
constexpr int kNormalFocus = 1;
} // namespace windowStyle

struct ProgramCommand {
    enum class Kind { Open, Browse }; // "start ": the desktop's opener; "Explorer ": the file manager
    Kind kind = Kind::Open;
    std::u16string argument;
    bool operator==(const ProgramCommand&) const = default;
};

// "start " or "Explorer " (verbs compared without regard to case), then one
// argument, blanks around it dropped: quoted (everything between the first
// character, a quote, and the last, which must be a quote) or unquoted (the
// rest of the line). nullopt for any other verb, an empty argument or an
// unclosed quote.
std::optional<ProgramCommand> parseCommandLine(std::u16string_view commandLine);

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // Starts the command line and returns at once; false when it could not be
    // parsed or started.
    virtual bool run(std::u16string_view commandLine, int windowStyle) = 0;
};

// Starts xdg-open with the one argument (it opens a folder in the file
// manager too). The window style has no meaning to it and is dropped.
class DesktopRunner : public ProgramRunner {
public:
    bool run(std::u16string_view commandLine, int windowStyle) override;
};

// Starts `program` with `argument` as its only argument, searched on PATH, no
// shell; the child is reaped in the background. Returns false when it could
// not be started.
bool spawnDetached(const std::string& program, const std::string& argument);

// Waits for the child `pid` on a thread of its own, so that no zombie stays
// and nothing blocks.
void reapInBackground(int pid);

} // namespace dl
