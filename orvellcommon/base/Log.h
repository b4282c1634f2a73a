#pragma once

#include <orvellcommon/base/Types.h>

#include <atomic>
#include <cstddef>

namespace Orvell
{
// Log categories: single bits, filtered by the logger's mask.
enum LogCategory : u32
{
    LOG_BASE = 1,
    LOG_ERROR = 2,
    LOG_DEBUG = 4,
    LOG_IO = 8,
    LOG_GPU = 16,
    LOG_MAT = 32,
    LOG_GEOM = 64,
    LOG_TEX = 128,
    LOG_LIGHT = 256,
    LOG_VOLUME = 512,
};

// The process-wide engine log "<log directory>/Lumetra.log". Every message opens the file,
// appends and closes it again; a message is written only while logging is on (after
// setLogDir) and its category passes the mask (0 at start, so nothing is written until
// addFilter). Lines start with the category word right-aligned in five columns, ':' and a tab.
class Logger
{
public:
    static constexpr int PATH_SIZE = 512;
    static constexpr int MAX_DIR_LENGTH = 499;

    // Created on first use; never destroyed, so it stays usable during process exit.
    static Logger* getInstance();

    void print(u32 category, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Writes text as it is (never as a format) under the category prefix.
    void printText(u32 category, const char* text);

    // Makes "<dir>/Lumetra.log" the log file, empties it and turns logging on (even when the
    // file cannot be created). The directory is not created; texts longer than 499 characters
    // are cut. Safe from several threads at once: the calls take turns, and every reader sees
    // one whole directory and path, never parts of two.
    void setLogDir(const char* dir);
    void addFilter(u32 mask);
    void clearFilter();
    u32 getFilter() const;
    // The texts stay valid for the life of the process (a later setLogDir does not change them).
    const char* getLogDir() const;
    const char* getLogPath() const;

    // Category word of a category value ("Base" .. "Volume"), or null for a value without one.
    static const char* getCategoryName(u32 category);

private:
    Logger();
    ~Logger() = default;

    // A log directory and its file's path. Never changed once published and never freed, so that
    // a reader holding its texts never sees them change under it; one per distinct directory.
    struct Place
    {
        char dir[PATH_SIZE];
        char path[PATH_SIZE];
        const Place* next;
    };

    bool open(void** file, u32 category);

    std::atomic<bool> m_enabled{false};
    std::atomic<u32> m_filter{0};
    std::atomic<const Place*> m_place{nullptr};
    const Place* m_places = nullptr;  // every place made so far (under the setLogDir lock)
};

// Formatted text on standard output; always prints. Returns the number of characters.
int consolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formatted text into a caller buffer of 'capacity' bytes; the text is cut to the buffer and
// always terminated. Returns the length the full text would have (as vsnprintf does).
int formatString(char* buffer, size_t capacity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Console output behind process-wide switches: debugPrintf prints while the console-output
// switch is on (on at load), verbosePrintf while the verbose switch is on (off at load).
void debugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void verbosePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void setDebugPrintEnabled(bool enabled);
bool isDebugPrintEnabled();
void setVerbosePrintEnabled(bool enabled);
bool isVerbosePrintEnabled();
}  // namespace Orvell
