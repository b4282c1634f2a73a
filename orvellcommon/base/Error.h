#pragma once

#include <orvellcommon/base/Types.h>

#include <exception>

namespace Orvell
{
// Engine error codes are plain ints; 0 is success.
enum
{
    OV_NO_ERROR = 0
};

// The engine's exception: it carries only an error code. The text of the failure is in the
// calling thread's last-error record (getLastErrorMessage).
class OV_VISIBLE Exception : public std::exception
{
public:
    explicit Exception(int code) : m_code(code) {}
    int getCode() const { return m_code; }
    const char* what() const noexcept override { return "Orvell::Exception"; }

private:
    int m_code;
};

// Last-error record {code, text of up to 2046 characters}, one per thread: each caller reads the
// outcome of its own last engine call, whatever other threads call meanwhile (an abort from
// another thread does not clear the status of the render it ends).
constexpr int LAST_ERROR_TEXT_SIZE = 2048;

void setLastError(int code);
int getLastError();
// Empty text clears the record's text; texts of 2047 characters or more are replaced by
// "<Error Message Too Long>". The code is not touched.
void setLastErrorMessage(const char* text);
const char* getLastErrorMessage();
}  // namespace Orvell
