// Terminal prompts in place of the modal boxes.
#include "platform/services/ConsoleServices.h"

#include "platform/runtime/Text.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace dl {

bool ConsoleServices::canAsk()
{
    const bool can = in_ && ::isatty(::fileno(in_)) && !std::feof(in_);
    if (!can)
        refusedToAsk_ = true;
    return can;
}

void ConsoleServices::pumpMessages(int maxWaitMs)
{
    if (onPump)
        onPump();
    if (maxWaitMs > 0)
        ::poll(nullptr, 0, maxWaitMs); // a signal ends the wait early
}

void ConsoleServices::pumpUntilReadable(int fd, int maxWaitMs)
{
    if (onPump)
        onPump();
    waitReadable(fd, maxWaitMs);
}

bool ConsoleServices::readLine(std::string& line)
{
    line.clear();
    std::fflush(out_);
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return c != EOF || !line.empty();
}

int ConsoleServices::messageBox(std::u16string_view text, std::u16string_view title, int style)
{
    std::fprintf(out_, "\n%s%s%s\n", printable(title).c_str(), title.empty() ? "" : ": ", printableLines(text).c_str());
    if ((style & box::kButtonMask) != box::kStyleYesNo)
        return box::kOk;
    for (;;) {
        std::fprintf(out_, "[y/n] ");
        std::string line;
        if (!readLine(line))
            return box::kNo; // no answer can come: No never deletes a file
        if (!line.empty() && std::tolower(static_cast<unsigned char>(line[0])) == 'y')
            return box::kYes;
        if (!line.empty() && std::tolower(static_cast<unsigned char>(line[0])) == 'n')
            return box::kNo;
    }
}

std::u16string ConsoleServices::inputBox(std::u16string_view prompt, std::u16string_view title,
                                         std::u16string_view defaultAnswer)
{
    std::fprintf(out_, "\n%s%s%s\n[%s] ", printable(title).c_str(), title.empty() ? "" : ": ",
                 printableLines(prompt).c_str(), printable(defaultAnswer).c_str());
    std::string line;
    // An empty line keeps the default, as Enter does in a box; so does the end
    // of input, which would otherwise ask again for ever.
    if (!readLine(line) || line.empty())
        return std::u16string(defaultAnswer);
    return fromUtf8(line);
}

} // namespace dl
