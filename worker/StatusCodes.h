#pragma once

// Status codes carried by UpdateThread::statusChanged(int).
constexpr int STATUS_DONGLE_DISCONNECTED = 1;
constexpr int STATUS_DONGLE_CONNECTED = 2;
constexpr int STATUS_UPDATE_FW_FAIL = 3;
constexpr int STATUS_UPDATE_FW_SUCCESS = 4;
constexpr int STATUS_GET_LOG_FAIL = 5;
constexpr int STATUS_RESET_USERDATA_RESULT = 6;
constexpr int STATUS_PAIR_INFO_RESULT = 7;

// Update state codes taken by MainWindow::checkUpdateResult and
// UpdateThread::updateOTAState.
constexpr int STATUS_DONGLE_UPDATE_START = 0;
constexpr int STATUS_DONGLE_UPDATE_SUCCESS = 1;
constexpr int STATUS_DONGLE_UPDATE_FAIRL = 2;
constexpr int RESULT_UPDATE_FW_CANCEL = 3;
constexpr int RESULT_UPDATE_FW_RETRY = 4;
constexpr int STATUS_DONGLE_DISMISS = 5;

// Transfer error codes (UpdateThread::transferFirmware). 5, 6 and 523 are the
// results of requestCmdResult for COMMAND_UPGRADE.
constexpr int RESULT_OPEN_FILE_FAILED = 1;
constexpr int RESULT_WRITE_BEGIN_FAILED = 2;
constexpr int RESULT_WRITE_DATA_FAILED = 3;
constexpr int RESULT_WRITE_END_FAILED = 4;
