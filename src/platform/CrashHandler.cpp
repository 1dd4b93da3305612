// SPDX-License-Identifier: MIT
#include "platform/CrashHandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

// Passed to execve so that the message program inherits this process's environment, including the
// DISPLAY or WAYLAND_DISPLAY that messageProgramPath required at installation.
extern char **environ;

namespace {

// Everything below runs inside a signal handler, after an arbitrary fault:
// only async-signal-safe calls, no allocation, no locks, no Qt.

constexpr int CrashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
// Bound of every prepared path; copyPath refuses a longer path and leaves it empty, so the handler
// never works with a cut-off path.
constexpr size_t PathCapacity = 4096;
// The handler runs on this static stack (SA_ONSTACK), which holds its local buffers: 512 bytes in
// writeDump, 4096 in copyFile, 128 frame pointers and more.
constexpr size_t AltStackSize = 256 * 1024;
// File name of the helper that shows the message box; it is looked for in the running executable's
// directory.
const char MessageProgram[] = "VeskCrashMessage";

// Filled by installCrashHandler in ordinary code, so that the handler only reads plain character
// arrays and never calls Qt.
struct Prepared
{
    char folder[PathCapacity]; // ends with '/'; empty when unusable
    char logPath[PathCapacity];
    char messageProgram[PathCapacity]; // empty: no message box
    // Added to the realtime clock's seconds by addTimeStamp; for example, UTC+2 is 7200.
    long utcOffsetSeconds;
};

Prepared g_prepared;
// Thread id of the thread reporting a crash, 0 while none is; the first thread to swap its id in
// owns the report.
std::atomic<pid_t> g_handlingThread { 0 };
alignas(16) char g_altStack[AltStackSize];
// Filled by the one thread that handles a crash (see g_handlingThread).
char g_dumpPath[PathCapacity];
// Room for the dump path and the log path plus the fixed wording around them; Text cuts anything
// beyond it.
char g_message[2 * PathCapacity + 256];

// A fixed-size text builder; what does not fit is cut off.
class Text
{
public:
    // The terminator is written at once, so data() is an empty string before any add; capacity
    // must be at least 1.
    Text(char *buffer, size_t capacity)
        : m_buffer(buffer)
        , m_capacity(capacity)
    {
        m_buffer[0] = '\0';
    }

    Text &add(const char *text)
    {
        // One byte is always kept for the terminator: with a capacity of 8, at most 7 characters
        // are stored.
        while (*text && m_size + 1 < m_capacity)
            m_buffer[m_size++] = *text++;
        m_buffer[m_size] = '\0';
        return *this;
    }

    Text &addChar(char c)
    {
        // When full, the character is dropped silently; a number that does not fit loses its last
        // digits.
        if (m_size + 1 < m_capacity) {
            m_buffer[m_size++] = c;
            m_buffer[m_size] = '\0';
        }
        return *this;
    }

    // Decimal, zero-padded to at least width digits.
    Text &addDecimal(long long value, int width = 0)
    {
        if (value < 0)
            addChar('-');
        // Negated in unsigned arithmetic, so the most negative long long needs no signed overflow;
        // -5 writes '-' and then the magnitude 5.
        unsigned long long magnitude
            = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        return addDigits(magnitude, 10, width);
    }

    // Lower-case hexadecimal without prefix or leading zeros.
    Text &addHex(unsigned long long value) { return addDigits(value, 16, 0); }

    const char *data() const { return m_buffer; }
    size_t size() const { return m_size; }

private:
    Text &addDigits(unsigned long long value, unsigned base, int width)
    {
        static const char digitChars[] = "0123456789abcdef";
        char digits[32];
        int count = 0;
        // The do-while yields at least one digit, so 0 prints as "0". Digits are collected least
        // significant first and written in reverse, and padding is capped by the 32-digit array:
        // addDecimal(7, 2) gives "07", addHex(255) gives "ff".
        do {
            digits[count++] = digitChars[value % base];
            value /= base;
        } while (value && count < 32);
        while (count < width && count < 32)
            digits[count++] = '0';
        for (int i = count - 1; i >= 0; --i)
            addChar(digits[i]);
        return *this;
    }

    char *m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
};

// Retries after EINTR and carries on after partial writes; any other write error returns false. A
// size of 0 returns true.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool writeText(int fd, const Text &text) { return writeAll(fd, text.data(), text.size()); }

// "yyyy-MM-dd_HH-mm-ss" in the local time of installation (the offset is not
// followed across a daylight-saving change while the program runs).
void addTimeStamp(Text &text)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_prepared.utcOffsetSeconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    // Division truncates toward zero, so a time before 1970 gives a negative remainder and borrows
    // a day: local -1 becomes day -1 at second 86399.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // Days are shifted to count from March 1 of year 0, and split into 400-year eras of 146097
    // days, rounding down for negatives. Day 0 (1970-01-01) gives days 719468, era 4, dayOfEra
    // 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, day 1, month 1, year 1970.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March, so a leap day falls at the end of the year; indexes 10 and 11 are
    // January and February of the next civil year, hence the year plus one below.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // Fixed widths make the stamp 19 characters, which fits the 32-byte stamp buffer.
    text.addDecimal(year, 4).add("-").addDecimal(month, 2).add("-").addDecimal(day, 2).add("_");
    text.addDecimal(seconds / 3600, 2).add("-").addDecimal(seconds / 60 % 60, 2).add("-").addDecimal(seconds % 60, 2);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Yields 0 without a context or on another architecture, so the dump then shows 0x0.
unsigned long long instructionPointer(const ucontext_t *context)
{
    if (!context)
        return 0;
#if defined(__x86_64__)
    return static_cast<unsigned long long>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<unsigned long long>(context->uc_mcontext.pc);
#else
    return 0;
#endif
}

// Writes one "name 0xvalue" line per register. Each write is evaluated before "&& ok", so an
// earlier failure never skips the remaining lines; it is only remembered.
bool writeRegisters(int fd, const ucontext_t *context)
{
    char buffer[128];
    bool ok = true;
    auto line = [&](const char *name, unsigned long long value) {
        Text text(buffer, sizeof buffer);
        text.add(name).add(" 0x").addHex(value).add("\n");
        ok = writeText(fd, text) && ok;
    };
    // The length argument must match the literal: 12 bytes for "unavailable\n".
    if (!context)
        return writeAll(fd, "unavailable\n", 12);
#if defined(__x86_64__)
    static const struct
    {
        const char *name;
        int index;
    } registers[] = { { "rip", REG_RIP }, { "rsp", REG_RSP }, { "rbp", REG_RBP }, { "rax", REG_RAX },
        { "rbx", REG_RBX }, { "rcx", REG_RCX }, { "rdx", REG_RDX }, { "rsi", REG_RSI }, { "rdi", REG_RDI },
        { "r8", REG_R8 }, { "r9", REG_R9 }, { "r10", REG_R10 }, { "r11", REG_R11 }, { "r12", REG_R12 },
        { "r13", REG_R13 }, { "r14", REG_R14 }, { "r15", REG_R15 }, { "eflags", REG_EFL }, { "err", REG_ERR },
        { "trapno", REG_TRAPNO } };
    for (const auto &reg : registers)
        line(reg.name, static_cast<unsigned long long>(context->uc_mcontext.gregs[reg.index]));
#elif defined(__aarch64__)
    static const char *const names[]
        = { "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15", "x16",
              "x17", "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30" };
    // On aarch64: pc, sp and pstate, then the general registers x0 to x30.
    line("pc", context->uc_mcontext.pc);
    line("sp", context->uc_mcontext.sp);
    line("pstate", context->uc_mcontext.pstate);
    for (int i = 0; i < 31; ++i)
        line(names[i], context->uc_mcontext.regs[i]);
#else
    ok = writeAll(fd, "unavailable on this architecture\n", 33);
#endif
    return ok;
}

// Copies the file in 4096-byte chunks until end of file or a read error. Only a failed open or
// write makes the result false; a missing file writes "unavailable".
bool copyFile(int fd, const char *path)
{
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return writeAll(fd, "unavailable\n", 12);
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        ok = writeAll(fd, buffer, static_cast<size_t>(count)) && ok;
    }
    ::close(source);
    return ok;
}

// The dump holds a header, the registers, up to 128 backtrace frames written straight to the
// descriptor, and a copy of the process's memory map. Only the header, register and map writes
// count toward the result.
bool writeDump(int fd, int signal, const siginfo_t *info, const ucontext_t *context, const char *stamp)
{
    char buffer[512];
    Text text(buffer, sizeof buffer);
    text.add("Vesk crash dump\nTime: ").add(stamp);
    text.add("\nSignal: ").addDecimal(signal).add(" (").add(signalName(signal)).add(")");
    text.add("\nSignal code: ").addDecimal(info ? info->si_code : 0);
    text.add("\nFault address: 0x").addHex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
    text.add("\nInstruction pointer: 0x").addHex(instructionPointer(context));
    text.add("\nProcess: ").addDecimal(getpid()).add("\nThread: ").addDecimal(gettid());
    text.add("\n\nRegisters:\n");
    bool ok = writeText(fd, text);
    ok = writeRegisters(fd, context) && ok;

    ok = writeAll(fd, "\nBacktrace:\n", 12) && ok;
    void *frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);

    ok = writeAll(fd, "\nMemory map:\n", 13) && ok;
    ok = copyFile(fd, "/proc/self/maps") && ok;
    return ok;
}

// stderr always; a message box when a display was available at installation.
// The box blocks until the user dismisses it.
void tellUser(const char *message)
{
    writeAll(STDERR_FILENO, message, std::strlen(message));
    writeAll(STDERR_FILENO, "\n", 1);
    if (!g_prepared.messageProgram[0])
        return;
    // _Fork, unlike fork, runs no atfork handlers and takes no malloc lock.
    const pid_t child = _Fork();
    // The child inherits the handler's signal mask, in which all crash signals are blocked, and
    // execve keeps it; it is cleared first. The message is the program's only argument. If execve
    // fails, _exit ends the child without running any cleanup.
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char *const argv[] = { g_prepared.messageProgram, const_cast<char *>(message), nullptr };
        execve(g_prepared.messageProgram, argv, environ);
        _exit(127);
    }
    // The parent waits, so the handler goes on only once the box is closed; waitpid is retried
    // after EINTR.
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }
}

// Restores the default action before raising, so the signal ends the process instead of entering
// handleCrash again.
void dieBy(int signal)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal is blocked while its handler runs: it is delivered, now with
    // the default action, as soon as the handler returns. A fault returns to
    // the faulting instruction, which faults again by the default action too.
    raise(signal);
}

void handleCrash(int signal, siginfo_t *info, void *rawContext)
{
    const pid_t self = gettid();
    pid_t idle = 0;
    // On failure, idle receives the current owner's id; finding its own id means that this thread
    // faulted while reporting.
    if (!g_handlingThread.compare_exchange_strong(idle, self)) {
        if (idle == self) {
            // The handler itself failed: end without a second report.
            dieBy(signal);
            // The raised signal stays pending while crash signals are blocked for the handler;
            // unblocking it delivers it with the default action.
            sigset_t unblock;
            sigemptyset(&unblock);
            sigaddset(&unblock, signal);
            sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
            return;
        }
        // Another thread is reporting; it ends the process when done.
        for (;;)
            pause();
    }
    const auto *context = static_cast<const ucontext_t *>(rawContext);

    char stampBuffer[32];
    Text stamp(stampBuffer, sizeof stampBuffer);
    addTimeStamp(stamp);
    char nameBuffer[64];
    // "Vesk_Crash_" plus the 19-character stamp plus ".dmp" is 34 characters, within the 64-byte
    // buffer and the 64 bytes installCrashHandler reserves after the folder.
    Text dumpName(nameBuffer, sizeof nameBuffer);
    dumpName.add("Vesk_Crash_").add(stamp.data()).add(".dmp");
    Text dumpPath(g_dumpPath, sizeof g_dumpPath);
    dumpPath.add(g_prepared.folder).add(dumpName.data());

    Text message(g_message, sizeof g_message);
    // An empty folder means installation found no usable path. O_NOFOLLOW refuses a symbolic link
    // as the last component; O_TRUNC replaces a dump made in the same second.
    const int dump = g_prepared.folder[0]
        ? ::open(dumpPath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)
        : -1;
    if (dump < 0) {
        tellUser(message.add("Vesk crashed, could not create dump file.").data());
        dieBy(signal);
        return;
    }
    // A replaced file keeps its old mode otherwise.
    bool dumped = fchmod(dump, 0600) == 0;
    // writeDump runs even when fchmod failed, so a dump is still attempted; either failure marks
    // it as not written.
    dumped = writeDump(dump, signal, info, context, stamp.data()) && dumped;
    dumped = ::close(dump) == 0 && dumped;
    if (!dumped) {
        tellUser(message.add("Vesk crashed, but failed to write dump.").data());
        dieBy(signal);
        return;
    }

    // A log that cannot be opened is skipped silently; the dump already exists and the message
    // still names both paths.
    const int log = ::open(g_prepared.logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) {
        char lines[512];
        Text block(lines, sizeof lines);
        block.add("Crash Report: ").add(stamp.data()).add("\n");
        // The signal number in hex: SIGSEGV, 11, is written as "b".
        block.add("Exception Code: ").addHex(static_cast<unsigned long long>(signal)).add("\n");
        block.add("Exception Address: ").addHex(instructionPointer(context)).add("\n");
        block.add("Dump saved to: ").add(dumpName.data()).add("\n");
        block.add("--------------------------------------------------\n");
        // One write to an append-mode file: the block stays whole.
        writeText(log, block);
        ::close(log);
    }

    message.add("Vesk has crashed. A crash report has been saved to:\n")
        .add(dumpPath.data())
        .add("\n")
        .add(g_prepared.logPath)
        .add("\n\nPlease send this to the developer.");
    tellUser(message.data());
    dieBy(signal);
}

// Copies a path for the handler; reserve keeps room for a file name that the
// handler appends, so that a path is never cut short there.
bool copyPath(char *target, const QByteArray &path, size_t reserve = 0)
{
    // The path, its terminator and the reserve must fit in 4096 bytes: a 4040-byte folder with a
    // reserve of 64 needs 4105 and is refused. The memcpy includes the terminating NUL that
    // QByteArray keeps after its data.
    if (static_cast<size_t>(path.size()) + reserve + 1 > PathCapacity) {
        target[0] = '\0';
        return false;
    }
    std::memcpy(target, path.constData(), static_cast<size_t>(path.size()) + 1);
    return true;
}

// The desktop when it exists as a directory, otherwise the home directory.
QString crashFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

QString messageProgramPath()
{
    // Without either display variable, no box is shown and only stderr gets the message.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    // /proc/self/exe links to the running executable; the helper must sit in the same directory
    // and be executable.
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (executable.isEmpty())
        return {};
    const QString program = QFileInfo(executable).dir().filePath(QLatin1String(MessageProgram));
    return QFileInfo(program).isExecutable() ? program : QString();
}

} // namespace

// Everything the handler needs is computed here in ordinary code: paths, the UTC offset and a
// loaded unwinder. It must run before a crash for a report to be made.
void installCrashHandler()
{
    const QString folder = crashFolder();
    QByteArray folderBytes = QFile::encodeName(QDir(folder).absolutePath());
    // The trailing '/' lets the handler append the dump name directly. When the folder does not
    // fit, the log path is left empty too, so the handler's open of it fails and no log is
    // written.
    if (!folderBytes.endsWith('/'))
        folderBytes.append('/');
    // "Vesk_Crash_yyyy-MM-dd_HH-mm-ss.dmp" is 34 characters.
    if (copyPath(g_prepared.folder, folderBytes, 64))
        copyPath(g_prepared.logPath, QFile::encodeName(QDir(folder).filePath(QStringLiteral("Vesk_Crash_Log.txt"))));
    else
        g_prepared.logPath[0] = '\0';
    // An empty path, when there is no display or no helper, leaves messageProgram empty, so
    // tellUser only writes to stderr.
    copyPath(g_prepared.messageProgram, QFile::encodeName(messageProgramPath()));
    g_prepared.utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();

    // The first backtrace loads the unwinder, which allocates; do it now.
    void *frames[4];
    backtrace(frames, 4);

    stack_t altStack {};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof g_altStack;
    altStack.ss_flags = 0;
    // The alternate stack is set for the calling thread only.
    sigaltstack(&altStack, nullptr);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &handleCrash;
    // SA_SIGINFO passes the siginfo and context that writeDump reads; SA_ONSTACK runs the handler
    // on the alternate stack where one is set.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A fault inside the handler is then not handled again but ends the process.
    sigemptyset(&action.sa_mask);
    for (const int signal : CrashSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : CrashSignals)
        sigaction(signal, &action, nullptr);
}
