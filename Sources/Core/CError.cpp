/*
 * Builds, renders and frees error reports. A failing call starts a report through addError, and
 * callers on the way up pass the same object back in, so it gains a location line at each level
 * without being copied. Printing and joining only read the report. The consuming functions render
 * it as needed and then hand it to releaseError, the one place where the object is destroyed and
 * its pool block returned. After that the pointer is dead.
 */
#include "Core/CError.h"

#include <cstdio>
#include <new>
#include <utility>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CMemPool.h"

namespace zel {

namespace {

// Appends byte by byte, one character each, so the text must be zero-terminated ASCII; a
// multi-byte UTF-8 sequence would become several characters.
void appendAscii(CString& s, const char* text)
{
    while (*text != 0)
        s.appendChar(*text++);
}

} // namespace

CString formatMessage(const CString& text, const CArray<const CString*>& arguments)
{
    // Arguments go straight into the result and are not scanned again, so a "%1" inside a file
    // name stays as it is. One digit is read per placeholder: "%12" gives argument 1 followed by
    // "2".
    CString result;
    const int32_t length = text.length();
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t c = text.charAt(i);
        if (c == 0)
            break;
        if (c != '%') {
            result.appendCodePoint(c);
            continue;
        }
        if (i + 1 >= length)
            break;
        const uint32_t next = text.charAt(++i);
        if (next == 0)
            break;
        if (next == '%') {
            result.appendCodePoint('%');
        } else if (next >= '1' && next <= '9') {
            const int32_t d = int32_t(next - '0');
            if (d <= arguments.getCount() && arguments[d - 1] != nullptr)
                result.append(*arguments[d - 1]);
        }
    }
    return result;
}

CError* addError(CError* previous, const CString& path, int32_t line, const CString& context,
                 const CString& message, const CString& a1, const CString& a2,
                 const CString& a3, const CString& a4, const CString& a5)
{
    CError* error = previous;
    // Built in place in a pool block, so it must end through releaseError and not through delete.
    if (error == nullptr)
        error = ::new (allocBlock(sizeof(CError))) CError();

    if (!message.isEmpty()) {
        // Holds only the addresses of the caller's strings, which is enough because they outlive
        // this call.
        CArray<const CString*> arguments;
        arguments.add(&a1);
        arguments.add(&a2);
        arguments.add(&a3);
        arguments.add(&a4);
        arguments.add(&a5);

        // Position of the blank that ends the key. For "@k Unable" it is 2, and the text kept
        // starts at 3. It stays -1 without a leading "@" or without a blank, and then the whole
        // message is used.
        int32_t blank = -1;
        if (message.charAt(0) == '@') {
            for (int32_t i = 1; i < message.length(); ++i) {
                if (message.charAt(i) == ' ') {
                    blank = i;
                    break;
                }
            }
        }
        if (blank >= 0)
            error->lines.addNew(formatMessage(message.mid(blank + 1), arguments));
        else
            error->lines.addNew(formatMessage(message, arguments));
    } else if (error->lines.isEmpty()) {
        // The message line always comes first, even when it is empty.
        error->lines.addNew();
    }

    CString& location = *error->lines.addNew();
    location.append(path);
    appendAscii(location, "( ");
    location.append(CString::fromInt(line, 0, 10));
    if (context.isEmpty()) {
        appendAscii(location, " )");
    } else {
        appendAscii(location, " ) // ");
        location.append(context);
    }
    return error;
}

void printErrors(const CError* error)
{
    if (error == nullptr)
        return;
    for (const CString* line : error->getLines()) {
        if (line == nullptr)
            continue;
        char buffer[1024];
        if (line->isWide()) {
            CString narrow;
            narrow.assignNarrowed(*line);
            // The line is passed as an argument, not as the format, so percent signs in it are
            // printed literally.
            std::snprintf(buffer, sizeof(buffer), "%s", narrow.narrowChars());
        } else {
            std::snprintf(buffer, sizeof(buffer), "%s", line->narrowChars());
        }
        consolePrint(buffer, true);
    }
}

void printErrorsToStdout(const CError* error)
{
    if (error == nullptr)
        return;
    std::putchar('\n');
    for (const CString* line : error->getLines()) {
        if (line == nullptr)
            continue;
        const CByteArray utf8 = line->toUtf8();
        std::puts(utf8.getSize() > 0 ? reinterpret_cast<const char*>(utf8.getData()) : "");
    }
}

CString joinErrors(const CError* error)
{
    CString result;
    if (error == nullptr)
        return result;
    for (const CString* line : error->getLines()) {
        if (line != nullptr)
            result.append(*line);
        result.appendChar('\n');
    }
    return result;
}

bool takeErrorText(CError* error, CString& out, bool all)
{
    // Emptied before the null test, so the caller never sees old text when the result is false.
    out.assignCStr("");
    if (error == nullptr)
        return false;
    const int32_t n = all ? error->getLineCount() : (error->getLineCount() > 0 ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) {
        out.append(error->getLine(i));
        out.appendChar('\n');
    }
    releaseError(error);
    return true;
}

void printErrorsAndRelease(CError*& error)
{
    if (error == nullptr)
        return;
    // A report begun with an empty message has an empty first line, so it is dropped silently
    // along with its location lines.
    if (error->getLineCount() > 0 && !error->getLine(0).isEmpty())
        printErrorsToStdout(error);
    releaseError(error);
}

CString takeErrorsJoined(CError*& error)
{
    if (error == nullptr)
        return CString();
    // The text must be built before the release, because the lines belong to the error.
    CString text = joinErrors(error);
    releaseError(error);
    return text;
}

void printAndRelease(CError* error)
{
    printErrors(error);
    releaseError(error);
}

void printAndDrop(CError* error)
{
    printErrorsAndRelease(error);
}

void releaseError(CError* error)
{
    if (error == nullptr)
        return;
    // Counterpart of the placement new in addError: the destructor frees the lines first, then the
    // raw block goes back to the pool.
    error->~CError();
    freePoolBlock(error);
}

void reportFatalError(CError*& error)
{
    if (error == nullptr)
        return;
    if (consoleHasOutput()) {
        printErrors(error);
    } else {
        // Nothing shows the console's lines (a plug-in in a host that installs none): the error
        // goes to standard error, which hosts keep in their log, rather than nowhere.
        for (const CString* line : error->getLines()) {
            const CByteArray utf8 = line != nullptr ? line->toUtf8() : CByteArray();
            const char* text = utf8.getSize() > 0 ? reinterpret_cast<const char*>(utf8.getData()) : "";
            // The precision limits the output to the array's size, so no terminating zero is
            // needed.
            std::fprintf(stderr, "%.*s\n", int(utf8.getSize()), text);
        }
        std::fflush(stderr);
    }
    releaseError(error);
}

} // namespace zel
