#include "FunctionLabel.h"

#include <cstring>

namespace FluxLog {

namespace {

constexpr const char *anonymousNames[] = { "(anonymous namespace)::", "{anonymous}::", "`anonymous-namespace'::" };

// The length of the anonymous namespace's name at `at`, or 0.
int anonymousAt(const char *at)
{
    for (const char *name : anonymousNames) {
        const size_t length = std::strlen(name);
        if (std::strncmp(at, name, length) == 0)
            return int(length);
    }
    return 0;
}

} // namespace

FunctionLabel functionLabel(const char *compilerName)
{
    if (!compilerName)
        return {};
    // The first parameter list: the first '(' that does not open Clang's
    // name of the anonymous namespace.
    const char *open = compilerName;
    for (; *open; ++open) {
        if (*open != '(')
            continue;
        const int skip = anonymousAt(open);
        if (!skip)
            break;
        open += skip - 1;
    }
    // The name is the last word before it: the return type and MSVC's
    // calling convention stand before a blank outside any brackets (the
    // anonymous namespace's name and template arguments hold blanks).
    const char *start = open;
    int depth = 0;
    for (; start > compilerName; --start) {
        const char c = start[-1];
        if (c == ')' || c == '>')
            ++depth;
        else if ((c == '(' || c == '<') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            break;
    }
    while (const int skip = anonymousAt(start))
        start += skip;
    return { start, int(open - start) };
}

} // namespace FluxLog
