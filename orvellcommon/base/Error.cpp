#include <orvellcommon/base/Error.h>

#include <cstring>

namespace Orvell
{
namespace
{
struct LastError
{
    int code = OV_NO_ERROR;
    char text[LAST_ERROR_TEXT_SIZE] = {};
};

// One record per thread: engines may be called from several threads at once, and each caller
// reads the outcome of its own last call (a shared record would hand it another thread's).
thread_local LastError s_lastError;
}  // namespace

void setLastError(int code)
{
    s_lastError.code = code;
}

int getLastError()
{
    return s_lastError.code;
}

void setLastErrorMessage(const char* text)
{
    if (text == nullptr || text[0] == '\0')
    {
        s_lastError.text[0] = '\0';
        return;
    }
    const size_t len = std::strlen(text);
    if (len + 1 < sizeof(s_lastError.text))
    {
        std::memcpy(s_lastError.text, text, len + 1);
    }
    else
    {
        static const char tooLong[] = "<Error Message Too Long>";
        std::memcpy(s_lastError.text, tooLong, sizeof(tooLong));
    }
}

const char* getLastErrorMessage()
{
    return s_lastError.text;
}
}  // namespace Orvell
