#pragma once

#include <optional>

// The codes the worker and its users exchange. Inside the tool each code
// space is its own type, so that a status cannot be taken for an update
// state or a transfer result (their integers overlap: 2 is "connected" and
// "failed", 4 a success, a retry and a failed end command). The integers are
// what the signals and the update card carry, under the names they have
// always had, and are converted at that edge only.

// What the worker reports through UpdateThread::statusChanged(int).
enum class DongleStatus {
    Disconnected = 1,
    Connected = 2,
    UpgradeFailed = 3,
    UpgradeSucceeded = 4,
    LogFailed = 5,
    ResetResult = 6,
    PairInfoResult = 7,
};
constexpr int statusCode(DongleStatus status)
{
    return static_cast<int>(status);
}
// The status a received code stands for; none for any other value.
std::optional<DongleStatus> dongleStatusOf(int code);

constexpr int STATUS_DONGLE_DISCONNECTED = statusCode(DongleStatus::Disconnected);
constexpr int STATUS_DONGLE_CONNECTED = statusCode(DongleStatus::Connected);
constexpr int STATUS_UPDATE_FW_FAIL = statusCode(DongleStatus::UpgradeFailed);
constexpr int STATUS_UPDATE_FW_SUCCESS = statusCode(DongleStatus::UpgradeSucceeded);
constexpr int STATUS_GET_LOG_FAIL = statusCode(DongleStatus::LogFailed);
constexpr int STATUS_RESET_USERDATA_RESULT = statusCode(DongleStatus::ResetResult);
constexpr int STATUS_PAIR_INFO_RESULT = statusCode(DongleStatus::PairInfoResult);

// The window's update states, taken by MainWindow::checkUpdateResult(int)
// and UpdateThread::updateOTAState(int, ...).
enum class UpdateState {
    Start = 0,
    Succeeded = 1,
    Failed = 2,
    Cancelled = 3,
    Retry = 4,
    Dismissed = 5,
};
constexpr int updateStateCode(UpdateState state)
{
    return static_cast<int>(state);
}
std::optional<UpdateState> updateStateOf(int code);

constexpr int STATUS_DONGLE_UPDATE_START = updateStateCode(UpdateState::Start);
constexpr int STATUS_DONGLE_UPDATE_SUCCESS = updateStateCode(UpdateState::Succeeded);
constexpr int STATUS_DONGLE_UPDATE_FAIRL = updateStateCode(UpdateState::Failed);
constexpr int RESULT_UPDATE_FW_CANCEL = updateStateCode(UpdateState::Cancelled);
constexpr int RESULT_UPDATE_FW_RETRY = updateStateCode(UpdateState::Retry);
constexpr int STATUS_DONGLE_DISMISS = updateStateCode(UpdateState::Dismissed);

// How a firmware transfer ended (UpdateThread::transferFirmware, kept as
// getErrorCode() and shown by the update card). The last three are the
// results of the upgrade request (UpdateThread::requestCmdResult).
enum class TransferResult {
    Done = 0,
    OpenFileFailed = 1, // an update file could not be opened or read, or changed while sent
    WriteBeginFailed = 2, // a file's begin command could not be sent
    WriteDataFailed = 3, // a data frame could not be sent (or the tool quit)
    WriteEndFailed = 4, // a file's end command could not be sent
    UpgradeNotSent = 5, // the upgrade command could not be sent
    UpgradeNotAnswered = 6, // no answer to the upgrade command
    UpgradeRefused = 523, // the dongle answered the upgrade command with REPLY_RESULT_ERROR
};
constexpr int transferCode(TransferResult result)
{
    return static_cast<int>(result);
}
// The result a transfer error code stands for; none for any other value.
std::optional<TransferResult> transferResultOf(int code);

constexpr int RESULT_OPEN_FILE_FAILED = transferCode(TransferResult::OpenFileFailed);
constexpr int RESULT_WRITE_BEGIN_FAILED = transferCode(TransferResult::WriteBeginFailed);
constexpr int RESULT_WRITE_DATA_FAILED = transferCode(TransferResult::WriteDataFailed);
constexpr int RESULT_WRITE_END_FAILED = transferCode(TransferResult::WriteEndFailed);
