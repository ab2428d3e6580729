// A stand-in for the Android Debug Bridge program, for tests and the demo.
//
// It plays the dongle's side of the two commands the factory reset uses
// against a folder on this machine (the "dongle root"):
//   fake-adb shell <words...>       the words, joined by blanks, as a shell line:
//                                   rm -f <paths>, sync, chmod <mode> <path>,
//                                   cat <path>, and "<command> | grep <text>"
//   fake-adb push <local> <folder>  copies the local file into root + folder
//   fake-adb devices [-l]           the device list ("-l": with "usb:<port>")
// and prints what adb prints (a push: "<local>: 1 file pushed, 0 skipped. ...").
// `-s SERIAL` before the command picks one device; without it a command other
// than `devices` is refused with adb's "error: more than one device/emulator"
// when several are attached.
//
// Knobs, all environment variables:
//   FAKE_ADB_ROOT        the dongle root; unset: "no devices" on stderr, exit 1
//   FAKE_ADB_DEVICES     the attached devices, "SERIAL@PORT" separated by commas
//                        ("A1@1-1,B2@1-4.2"); each has its own dongle root,
//                        FAKE_ADB_ROOT/SERIAL. Unset: one device, FAKEADB0001 at
//                        USB port 1-1, whose root is FAKE_ADB_ROOT itself
//   FAKE_ADB_LOG         file to which every invocation is appended:
//                          run<TAB><working folder><TAB><arg 1><TAB><arg 2>...
//                          program<TAB><argv[0]>              (the path it was started by)
//                          dir<TAB><octal mode>               (of the working folder)
//                          file<TAB><name><TAB><octal mode>   (each file in the working folder)
//   FAKE_ADB_SILENT=1    do the work but print nothing on standard output
//   FAKE_ADB_STDERR=txt  print txt and a line feed on standard error first
//   FAKE_ADB_STDOUT=txt  print txt and a line feed on standard output first
//   FAKE_ADB_SPAM_BYTES=n  print n bytes of filler lines on standard output first
//   FAKE_ADB_SLEEP_MS=n  sleep n ms before doing anything, on the calls picked by
//   FAKE_ADB_SLOW_ON=w   ... those whose adb command word or shell command is w
//   FAKE_ADB_SLOW_CALL=k ... the k-th invocation recorded in FAKE_ADB_LOG (1-based)
//                        (neither set: every call sleeps)
//   FAKE_ADB_DAEMON_DOWN=file  adb's server is not running until this file exists:
//                        the first call prints adb's two start-up notices on
//                        standard error ("* daemon not running; starting now at
//                        tcp:5037", "* daemon started successfully") and makes it
//   FAKE_ADB_PUSH_DROP=txt  a push leaves out the lines that hold txt
//   FAKE_ADB_PID_FILE=file  the process id is appended to it, one line per call

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

long envNumber(const char *name, long fallback)
{
    const std::string text = env(name);
    if (text.empty())
        return fallback;
    return std::strtol(text.c_str(), nullptr, 10);
}

bool silent()
{
    return env("FAKE_ADB_SILENT") == "1";
}

void out(const std::string &text)
{
    if (!silent())
        std::cout << text;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    for (const std::string &word : split(text, ' '))
        if (!word.empty())
            result.push_back(word);
    return result;
}

std::string trim(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Number of invocations already in the log.
int recordedRuns(const std::string &logPath)
{
    std::ifstream in(logPath);
    std::string line;
    int runs = 0;
    while (std::getline(in, line))
        if (line.rfind("run\t", 0) == 0)
            ++runs;
    return runs;
}

// Appends this invocation (and the files beside it with their modes) in one write.
void record(const std::string &logPath, int argc, char **argv)
{
    std::ostringstream entry;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    entry << "run\t" << cwd.string();
    for (int i = 1; i < argc; ++i)
        entry << '\t' << argv[i];
    entry << '\n';
    entry << "program\t" << argv[0] << '\n';
    char mode[16];
    struct stat dirStat
    {
    };
    if (::stat(cwd.c_str(), &dirStat) == 0) {
        std::snprintf(mode, sizeof mode, "%04o", unsigned(dirStat.st_mode & 07777));
        entry << "dir\t" << mode << '\n';
    }
    for (const auto &item : fs::directory_iterator(cwd, ec)) {
        struct stat st
        {
        };
        if (::lstat(item.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
            entry << "file\t" << item.path().filename().string() << '\t' << mode << '\n';
        }
    }
    const std::string text = entry.str();
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

fs::path onDongle(const std::string &root, const std::string &path)
{
    return fs::path(root) / fs::path(path).relative_path();
}

// One stage of a shell line; `input` is what the stage before printed.
int runStage(
    const std::string &root, const std::vector<std::string> &argv, const std::string &input, std::string &output)
{
    if (argv.empty())
        return 0;
    const std::string &cmd = argv[0];
    std::error_code ec;
    if (cmd == "sync")
        return 0;
    if (cmd == "rm") {
        for (size_t i = 1; i < argv.size(); ++i)
            if (argv[i].rfind('-', 0) != 0)
                fs::remove(onDongle(root, argv[i]), ec);
        return 0;
    }
    if (cmd == "chmod" && argv.size() == 3) {
        const fs::path target = onDongle(root, argv[2]);
        if (!fs::exists(target)) {
            output += "chmod: " + argv[2] + ": No such file or directory\n";
            return 1;
        }
        ::chmod(target.c_str(), mode_t(std::strtol(argv[1].c_str(), nullptr, 8)));
        return 0;
    }
    if (cmd == "cat" && argv.size() == 2) {
        std::ifstream in(onDongle(root, argv[1]), std::ios::binary);
        if (!in) {
            output += "cat: " + argv[1] + ": No such file or directory\n";
            return 1;
        }
        output += std::string(std::istreambuf_iterator<char>(in), {});
        return 0;
    }
    if (cmd == "grep" && argv.size() == 2) {
        int status = 1;
        for (const std::string &line : split(input, '\n'))
            if (line.find(argv[1]) != std::string::npos) {
                output += line + "\n";
                status = 0;
            }
        return status;
    }
    output += "/system/bin/sh: " + cmd + ": inaccessible or not found\n";
    return 127;
}

int shell(const std::string &root, const std::string &line)
{
    std::string piped;
    int status = 0;
    for (const std::string &stage : split(line, '|')) {
        std::string output;
        status = runStage(root, words(trim(stage)), piped, output);
        piped = output;
    }
    out(piped);
    return status;
}

int push(const std::string &root, const std::string &local, const std::string &remote)
{
    std::error_code ec;
    const fs::path source = fs::absolute(local, ec);
    if (!fs::is_regular_file(source, ec)) {
        std::cerr << "adb: error: cannot stat '" << local << "': No such file or directory\n";
        return 1;
    }
    fs::path target = onDongle(root, remote);
    if (!remote.empty() && (remote.back() == '/' || fs::is_directory(target, ec)))
        target /= source.filename();
    fs::create_directories(target.parent_path(), ec);
    const std::string dropped = env("FAKE_ADB_PUSH_DROP");
    if (!dropped.empty()) {
        // The dongle keeps only the lines without the text.
        std::ifstream in(source, std::ios::binary);
        std::ofstream copy(target, std::ios::binary | std::ios::trunc);
        for (const std::string &line : split(std::string(std::istreambuf_iterator<char>(in), {}), '\n'))
            if (line.find(dropped) == std::string::npos)
                copy << line << '\n';
        if (!copy) {
            std::cerr << "adb: error: failed to copy '" << local << "' to '" << remote << "'\n";
            return 1;
        }
    } else if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) {
        std::cerr << "adb: error: failed to copy '" << local << "' to '" << remote << "': " << ec.message() << "\n";
        return 1;
    }
    const auto size = fs::file_size(source, ec);
    out(local + ": 1 file pushed, 0 skipped. 0.1 MB/s (" + std::to_string(size) + " bytes in 0.001s)\n");
    return 0;
}

struct Device
{
    std::string serial;
    std::string port;
    std::string root;
};

// The attached devices; none without a dongle root.
std::vector<Device> attachedDevices()
{
    const std::string root = env("FAKE_ADB_ROOT");
    if (root.empty())
        return {};
    const std::string list = env("FAKE_ADB_DEVICES");
    if (list.empty())
        return { { "FAKEADB0001", "1-1", root } };
    std::vector<Device> devices;
    for (const std::string &item : split(list, ',')) {
        const auto at = item.find('@');
        const std::string serial = trim(item.substr(0, at));
        if (serial.empty())
            continue;
        devices.push_back(
            { serial, at == std::string::npos ? "" : trim(item.substr(at + 1)), (fs::path(root) / serial).string() });
    }
    return devices;
}

int listDevices(const std::vector<Device> &devices, bool longForm)
{
    std::cout << "List of devices attached\n";
    for (const Device &device : devices) {
        if (longForm) {
            char serial[64];
            std::snprintf(serial, sizeof serial, "%-22s", device.serial.c_str());
            std::cout << serial << " device";
            if (!device.port.empty())
                std::cout << " usb:" << device.port;
            std::cout << " product:rk1126 model:Cast_Dongle device:rk1126 transport_id:"
                      << (&device - devices.data()) + 1 << "\n";
        } else {
            std::cout << device.serial << "\tdevice\n";
        }
    }
    std::cout << "\n";
    return 0;
}

bool slowCall(const std::vector<std::string> &args, int callNumber)
{
    if (env("FAKE_ADB_SLEEP_MS").empty())
        return false;
    const std::string word = env("FAKE_ADB_SLOW_ON");
    const long call = envNumber("FAKE_ADB_SLOW_CALL", 0);
    if (word.empty() && call == 0)
        return true;
    if (call != 0 && call == callNumber)
        return true;
    if (!word.empty() && !args.empty()) {
        if (args[0] == word)
            return true;
        if (args[0] == "shell" && args.size() >= 2 && !words(args[1]).empty() && words(args[1])[0] == word)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string logPath = env("FAKE_ADB_LOG");
    int callNumber = 0;
    if (!logPath.empty()) {
        callNumber = recordedRuns(logPath) + 1;
        record(logPath, argc, argv);
    }

    const std::string pidFile = env("FAKE_ADB_PID_FILE");
    if (!pidFile.empty()) {
        const std::string line = std::to_string(::getpid()) + "\n";
        const int fd = ::open(pidFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            const ssize_t written = ::write(fd, line.data(), line.size());
            (void)written;
            ::close(fd);
        }
    }
    const std::string daemonMarker = env("FAKE_ADB_DAEMON_DOWN");
    if (!daemonMarker.empty() && !fs::exists(daemonMarker)) {
        std::cerr << "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n" << std::flush;
        std::ofstream(daemonMarker).put('\n');
    }
    // adb's own options come before the command word.
    std::string chosen;
    bool serialGiven = false;
    int first = 1;
    while (first + 1 < argc && std::strcmp(argv[first], "-s") == 0) {
        chosen = argv[first + 1];
        serialGiven = true;
        first += 2;
    }
    const std::vector<std::string> args(argv + first, argv + argc);

    if (!env("FAKE_ADB_STDERR").empty())
        std::cerr << env("FAKE_ADB_STDERR") << "\n" << std::flush;
    if (!env("FAKE_ADB_STDOUT").empty() && !silent())
        std::cout << env("FAKE_ADB_STDOUT") << "\n";

    if (slowCall(args, callNumber))
        std::this_thread::sleep_for(std::chrono::milliseconds(envNumber("FAKE_ADB_SLEEP_MS", 0)));

    const long spam = envNumber("FAKE_ADB_SPAM_BYTES", 0);
    if (spam > 0 && !silent()) {
        const std::string line(63, 'x');
        for (long left = spam; left > 0; left -= 64)
            std::cout << (left >= 64 ? line + "\n" : std::string(size_t(left), 'x'));
    }

    if (args.empty()) {
        std::cerr << "adb: usage: no command specified\n";
        return 1;
    }
    const std::vector<Device> devices = attachedDevices();
    if (args[0] == "devices")
        return listDevices(devices, args.size() >= 2 && args[1] == "-l");
    if (devices.empty()) {
        std::cerr << "adb: no devices/emulators found\n";
        return 1;
    }
    const Device *device = nullptr;
    if (serialGiven) {
        for (const Device &each : devices)
            if (each.serial == chosen)
                device = &each;
        if (!device) {
            std::cerr << "error: device '" << chosen << "' not found\n";
            return 1;
        }
    } else if (devices.size() > 1) {
        std::cerr << "error: more than one device/emulator\n";
        return 1;
    } else {
        device = &devices.front();
    }
    const std::string &root = device->root;

    const std::string &command = args[0];
    if (command == "shell") {
        std::string line;
        for (size_t i = 1; i < args.size(); ++i)
            line += (i > 1 ? " " : "") + args[i];
        return shell(root, line);
    }
    if (command == "push" && args.size() == 3)
        return push(root, args[1], args[2]);
    std::cerr << "adb: unknown command " << command << "\n";
    return 1;
}
