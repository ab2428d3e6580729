#pragma once

#include "Destination.h"

namespace FluxLog {

// The debugger output: OutputDebugStringW on Windows, standard error elsewhere.
class DebugOutputDestination : public Destination
{
public:
    void write(const QString &line, Level level) override;
    bool isValid() override;
};

} // namespace FluxLog
