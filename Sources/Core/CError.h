#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CSourcePath.h"
#include "Core/CString.h"

namespace zel {

class CError;

// Appends the message line (unless message is empty) and a location line to previous, or to
// a new error when previous is null, and returns that error; previous passes to the result.
// A message "@key text" loses its key and the blank; %1 to %5 take a1 to a5. With an empty
// message only the location line is added (passing an error on).
CError* addError(CError* previous, const CString& path, int32_t line, const CString& context,
                 const CString& message, const CString& a1 = CString::emptyString,
                 const CString& a2 = CString::emptyString, const CString& a3 = CString::emptyString,
                 const CString& a4 = CString::emptyString, const CString& a5 = CString::emptyString);

// Fills the placeholders of a message text: %1 to %9 take the arguments (nothing when there
// is no such argument), %% gives %, any other %x is dropped, a lone % at the end ends the text.
CString formatMessage(const CString& text, const CArray<const CString*>& arguments);

// Every line through consolePrint, cut to 1,023 bytes, wide characters to their low byte.
void printErrors(const CError* error);
// An empty line, then every line as UTF-8, to standard output.
void printErrorsToStdout(const CError* error);
// Every line followed by a line feed.
CString joinErrors(const CError* error);

// The consumers. Each releases the error; the references are read, never written back, so
// the caller's pointer must not be used afterwards.
// Empties out; for a null error returns false. Otherwise puts the first line (all false) or
// every line (all true) into out, each with a line feed, releases the error, returns true.
bool takeErrorText(CError* error, CString& out, bool all);
// Prints to standard output unless the first line is empty, then releases.
void printErrorsAndRelease(CError*& error);
CString takeErrorsJoined(CError*& error);
void releaseError(CError* error);
// printErrors, then release; nothing for a null error. For an error returned by a call that has
// nowhere else to go.
void printAndRelease(CError* error);
// printErrorsAndRelease for an error returned by a call.
void printAndDrop(CError* error);
// The last resort for an error that has nowhere to go: printErrors, or its lines in UTF-8 to
// standard error when neither a console nor a log file shows them; then release.
void reportFatalError(CError*& error);

// A failure report: the message line first, then one location line per level it passed
// through, innermost first. Lives in a pool block; made by addError, ended by exactly one
// consumer.
class CError {
public:
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;

    int32_t getLineCount() const noexcept { return lines.getCount(); }
    const CString& getLine(int32_t i) const noexcept { return *lines[i]; }
    const CPtrArray<CString>& getLines() const noexcept { return lines; }

private:
    CError() = default;
    ~CError() = default;

    friend CError* addError(CError*, const CString&, int32_t, const CString&, const CString&,
                            const CString&, const CString&, const CString&, const CString&,
                            const CString&);
    friend void releaseError(CError*);

    CPtrArray<CString> lines;
};

} // namespace zel

// Raises or extends an error at the calling line:
//   return ZEL_ADD_ERROR(nullptr, name, "@zelstr_CFoo_bar_Tag Text with '%1'", arg);
#define ZEL_ADD_ERROR(previous, context, ...) \
    ::zel::addError((previous), ZEL_SOURCE_PATH, __LINE__, (context), __VA_ARGS__)

// Passes a callee's error on with this line's location (and no context).
#define ZEL_PASS_ERROR(error) \
    ::zel::addError((error), ZEL_SOURCE_PATH, __LINE__, ::zel::CString::emptyString, \
                    ::zel::CString::emptyString)
