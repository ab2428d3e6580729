#pragma once

// The HID command protocol spoken with the dongle: command codes sent by the
// tool, reply codes sent by the dongle, and the local result codes of the
// exchanges (never sent on the wire).

// Command codes
constexpr int COMMAND_WRITE_FILE_BEGIN = 0x1009;
constexpr int COMMAND_WRITE_FILE_END = 0x100A;
constexpr int COMMAND_WRITE_FILE_DATA = 0x100B;
constexpr int COMMAND_UPGRADE = 0x100D;
constexpr int COMMAND_READ_HARDWARE_INFO = 0x1011;
constexpr int COMMAND_GET_SN = 0x2002;
constexpr int COMMAND_GET_MCU_FW = 0x2032;
constexpr int COMMAND_USB_READ_PAIR_INFO = 0x2052;
constexpr int COMMAND_GET_LOG = 0x0306;

// Reply codes
constexpr int REPLY_PAIR_INFO = 0x0209;
constexpr int REPLY_RESULT_OK = 0x020A;
constexpr int REPLY_RESULT_ERROR = 0x020B;
constexpr int REPLY_HARDWARE_INFO = 0x0212;
constexpr int REPLY_FILE_END = 0x0235;
constexpr int REPLY_FILE_DATA = 0x0236;
constexpr int REPLY_GET_SN = 0x0260;
constexpr int REPLY_GET_MCU_FW = 0x0309;

// Local result codes of the exchanges
constexpr int RESULT_SEND_FAILED = 5;
constexpr int RESULT_READ_FAILED = 6;
constexpr int RESULT_FILE_READ_FAILED = 564;

// Frame geometry
constexpr int REPORT_ID = 0x12;
constexpr int FRAME_SIZE = 1024;
constexpr int FRAME_HEADER_SIZE = 48;
constexpr int FRAME_PAYLOAD_MAX = FRAME_SIZE - FRAME_HEADER_SIZE; // 976
constexpr int FRAME_MIN_REPLY = 44; // a shorter report carries no complete header

// Time limits of the tool's reads: the answer to a single query (and to the
// pairing request), and each frame of an upgrade's or a log's exchange. A
// capture's converter tells an unanswered request by them.
constexpr int QUERY_READ_MS = 2000;
constexpr int STREAM_READ_MS = 80000;
