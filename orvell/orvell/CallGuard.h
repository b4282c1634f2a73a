#pragma once
// The entry convention of the engine interface and the name normalisation of its setters.

#include <orvellcommon/base/Error.h>

#include <cstring>
#include <utility>

namespace Orvell
{
// Whether two names are the same text.
inline bool equals(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// Size of the buffer that names are lower-cased into; names may have at most 127 characters.
constexpr int NAME_BUFFER_SIZE = 128;

// Code 0 and the empty text.
inline void clearLastError()
{
    setLastError(OV_NO_ERROR);
    setLastErrorMessage("");
}

// Runs body under the entry convention: the record is cleared first; an Orvell::Exception leaving
// the body stores its code and gives `failure`. Other exceptions are not caught.
template <typename R, typename F>
R callGuarded(R failure, F&& body)
{
    clearLastError();
    try
    {
        return std::forward<F>(body)();
    }
    catch (const Exception& e)
    {
        setLastError(e.getCode());
        return failure;
    }
}

template <typename F>
void callGuarded(F&& body)
{
    clearLastError();
    try
    {
        std::forward<F>(body)();
    }
    catch (const Exception& e)
    {
        setLastError(e.getCode());
    }
}

// Writes name lower-cased (C locale) into buffer (NAME_BUFFER_SIZE bytes, zero-filled first).
// A null name raises code 14; a name of 128 characters or more is refused with code 4 rather than
// cut, since a cut name could select another parameter.
void toLowerName(const char* name, char* buffer);
}  // namespace Orvell
