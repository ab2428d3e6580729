#pragma once

// The logging statement: FLOG_DEBUG() << "item" << value;
// The threshold is tested first, so the items of a silenced statement are
// never evaluated.

#include "Destination.h"
#include "Level.h"
#include "Logger.h"
#include "MessageBuilder.h"

#define FLUX_LOG(lvl)                                                                                                  \
    if (FluxLog::Logger::instance().level() > (lvl)) {                                                                 \
    } else                                                                                                             \
        FluxLog::MessageBuilder(lvl).stream()

#define FLOG_TRACE() FLUX_LOG(FluxLog::Trace)
#define FLOG_DEBUG() FLUX_LOG(FluxLog::Debug)
#define FLOG_INFO() FLUX_LOG(FluxLog::Info)
#define FLOG_WARN() FLUX_LOG(FluxLog::Warn)
#define FLOG_ERROR() FLUX_LOG(FluxLog::Error)
#define FLOG_FATAL() FLUX_LOG(FluxLog::Fatal)
