#pragma once

// The first item of many log lines names the operation that writes it,
// "Class::function". Typed by hand such labels drift from the code around
// them, so a new one is taken from the compiler's own name of the function it
// stands in: FLOG_DEBUG() << FLOG_LABEL << "items". Inside a lambda it names
// the function the lambda is written in. The labels whose text is fixed by
// name (docs/ARCHITECTURE.md, "Names fixed from outside") stay spelled out.

#include <QtGlobal>

namespace FluxLog {

struct FunctionLabel
{
    const char *text = nullptr; // not terminated: a part of the compiler's name
    int length = 0;
};

// "Class::function" out of a compiler's name of a function (GCC's and Clang's
// __PRETTY_FUNCTION__, MSVC's __FUNCSIG__): the qualified name before the
// first parameter list, without return type, calling convention or
// anonymous namespace. The text stays in `compilerName`, which is static.
FunctionLabel functionLabel(const char *compilerName);

} // namespace FluxLog

#define FLOG_LABEL FluxLog::functionLabel(Q_FUNC_INFO)
