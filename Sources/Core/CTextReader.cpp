/*
 * Turns the bytes of a text file into characters with line and position, and reads identifiers and
 * strings from them. open loads the whole file and picks the decoder, so it comes first.
 * readRawChar takes a character from the push-back stack or the decoder and filters line ends and
 * leading blanks; readChar adds comments and backslash escapes, and the parse methods build on
 * readChar. newlineMode and join decide whether a line feed is returned or dropped, so the parsers
 * save the mode, work in mode 0 and put it back before they hand over a result.
 */
#include "Core/CTextReader.h"

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/Utf8Decode.h"

namespace zel {

namespace {

constexpr uint32_t kTab = 9;
constexpr uint32_t kLineFeed = 10;
constexpr uint32_t kReturn = 13;
constexpr uint32_t kSpace = 32;

bool isDigit(uint32_t c) noexcept
{
    return c >= '0' && c <= '9';
}

// Gives 0 to 15, or -1 for anything else, including the 0 that marks the end of the text. For 'b'
// this is 98 - 97 + 10 = 11.
int32_t hexDigit(uint32_t c) noexcept
{
    if (isDigit(c))
        return int32_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int32_t(c - 'A' + 10);
    return -1;
}


// Goes through 64 bits so that a value above 2,147,483,647 does not turn negative in a message.
CString number(uint32_t v)
{
    return CString::fromInt64(int64_t(v));
}

} // namespace

CTextReader::~CTextReader() = default;

CError* CTextReader::open(CFileReader& file, bool noCommentsFlag, uint32_t encoding)
{
    fileName.assign(file.getName());
    noComments = noCommentsFlag ? 1 : 0;
    switch (encoding) {
    case encodingUtf8:
        decoder = &CTextReader::decodeUtf8;
        break;
    case encodingUtf32:
        decoder = &CTextReader::decodeUtf32;
        break;
    case encodingBytes:
        decoder = &CTextReader::decodeByte;
        break;
    // Any encoding value without a case of its own is read as UTF-16.
    default:
        decoder = &CTextReader::decodeUtf16;
        break;
    }

    // Nothing of an earlier text survives a failed open.
    text.setSize(0);
    readPtr = nullptr;
    bytesLeft = 0;
    pushed.clear();
    int32_t size = 0;
    if (CError* error = file.getSizeInt(&size))
        return ZEL_PASS_ERROR(error);
    text.setSize(size);
    if (CError* error = file.read(text.getData(), size))
        return ZEL_PASS_ERROR(error);

    readPtr = text.getData();
    bytesLeft = size;
    line = 1;
    pos = 0;
    lineStart = 1;
    newlinePending = 0;
    firstOnLinePending = 1;
    firstOnLine = 0;
    inDirective = 0;
    // Line feeds start out dropped: join covers the first, and newlineMode is copied into join at
    // each one.
    join = 1;
    newlineMode = 1;
    escaped = 0;
    return nullptr;
}

// Continuation bytes are taken without a check; a sequence cut off by the end of the text is
// the end of the text.
uint32_t CTextReader::decodeUtf8()
{
    if (bytesLeft <= 0)
        return 0;
    uint32_t c = 0;
    const int32_t n = decodeUtf8Char(readPtr, bytesLeft, c);
    readPtr += n;
    bytesLeft -= n;
    return c;
}

uint32_t CTextReader::decodeUtf16()
{
    // The low byte comes first: 0x41 0x00 gives 0x41. A single byte left over counts as the end of
    // the text.
    if (bytesLeft < 2)
        return 0;
    const uint32_t c = uint32_t(readPtr[0]) | uint32_t(readPtr[1]) << 8;
    readPtr += 2;
    bytesLeft -= 2;
    return c;
}

uint32_t CTextReader::decodeUtf32()
{
    if (bytesLeft < 4)
        return 0;
    const uint32_t c = uint32_t(readPtr[0]) | uint32_t(readPtr[1]) << 8 | uint32_t(readPtr[2]) << 16
                       | uint32_t(readPtr[3]) << 24;
    readPtr += 4;
    bytesLeft -= 4;
    return c;
}

uint32_t CTextReader::decodeByte()
{
    if (bytesLeft < 1)
        return 0;
    --bytesLeft;
    return *readPtr++;
}

// Stores c with the line, position and first-on-line flag as they stand now, so it must be called
// before those fields change. The last character pushed is the first read again.
void CTextReader::pushBack(uint32_t c)
{
    CPushBack& record = pushed.addSlot();
    record.c = c;
    record.line = line;
    record.pos = pos;
    record.firstOnLine = firstOnLine;
}

uint32_t CTextReader::readRawChar()
{
    for (;;) {
        uint32_t c;
        if (!pushed.isEmpty()) {
            // A pushed character brings its own position back, then passes the same filters below
            // as a decoded one.
            const CPushBack record = pushed[pushed.getCount() - 1];
            pushed.setCount(pushed.getCount() - 1);
            c = record.c;
            line = record.line;
            pos = record.pos;
            firstOnLinePending = record.firstOnLine;
        } else {
            c = (this->*decoder)();
            // line and pos are left at the last character read, which is the place the
            // premature-end messages give.
            if (c == 0)
                return 0;
            // A line feed belongs to the line it ends, so the count goes up only with the next
            // decoded character.
            if (newlinePending) {
                ++line;
                pos = 1;
                newlinePending = 0;
            } else {
                ++pos;
            }
        }
        if (c == kReturn)
            continue;
        firstOnLine = firstOnLinePending;
        if (c == kTab) {
            // Rounds up to a multiple of 4: a tab at position 1 moves to 4 and the next character
            // is at 5. A tab already at 4 stays there, so reading it again after a push-back does
            // not shift it.
            pos = (pos + 3) & ~3u;
            if (lineStart)
                continue;
            return c;
        }
        if (c == kLineFeed) {
            newlinePending = 1;
            firstOnLinePending = 1;
            lineStart = 1;
            // join settles this line feed and newlineMode the next one. With join 1 and mode 0,
            // one line feed is dropped and the following one is returned.
            const uint8_t wasJoined = join;
            join = newlineMode;
            if (!wasJoined)
                return c;
            continue;
        }
        if (lineStart) {
            if (c == kSpace)
                continue;
            lineStart = 0;
        }
        firstOnLinePending = 0;
        return c;
    }
}

// Loops until there is a character for the caller: comments and joined line ends are consumed and
// the loop goes on, while an escape comes back as the character it stands for, with escaped set to
// 1.
CError* CTextReader::readChar(uint32_t& c)
{
    for (;;) {
        c = readRawChar();
        if (c == '/' && !noComments && !inDirective) {
            const uint32_t slashLine = line;
            const uint32_t slashPos = pos;
            const uint8_t slashFirst = firstOnLine;
            const uint8_t mode = newlineMode;
            // Line feeds must be returned while the next character is examined. If they were
            // dropped, a slash ending one line and a slash opening the next would read as the
            // start of a comment.
            restoreNewlineMode(0);
            const uint32_t c2 = readRawChar();
            if (c2 == '/') {
                uint32_t c3 = readRawChar();
                if (c3 == '$') {
                    inDirective = 1;
                    CError* error = onDirective();
                    // Cleared before the error is looked at, so a failed directive does not leave
                    // comment handling switched off.
                    inDirective = 0;
                    if (error != nullptr)
                        return ZEL_PASS_ERROR(error);
                } else {
                    // The line feed is consumed with the comment, so even a caller working in mode
                    // 0 does not see it.
                    while (c3 != kLineFeed && c3 != 0)
                        c3 = readRawChar();
                }
                restoreNewlineMode(mode);
                continue;
            }
            if (c2 == '*') {
                CError* error = skipCommentBlock(CTextPos{slashLine, slashPos, &fileName});
                restoreNewlineMode(mode);
                if (error != nullptr)
                    return ZEL_PASS_ERROR(error);
                continue;
            }
            // c2 is pushed while line, pos and firstOnLine are still its own; only afterwards are
            // they set back to the slash.
            if (c2 != 0)
                pushBack(c2);
            restoreNewlineMode(mode);
            line = slashLine;
            pos = slashPos;
            firstOnLine = slashFirst;
            escaped = 0;
            c = '/';
            return nullptr;
        }
        if (c != '\\') {
            escaped = 0;
            return nullptr;
        }

        // Errors in an escape give the place of the backslash, not of the character that broke it.
        const CTextPos at{line, pos, &fileName};
        const uint8_t mode = newlineMode;
        restoreNewlineMode(0);
        const uint32_t c2 = readRawChar();
        restoreNewlineMode(mode);
        escaped = 1;
        switch (c2) {
        case 'b':
            c = 8;
            return nullptr;
        case 'n':
            c = kLineFeed;
            return nullptr;
        case 'r':
            c = kReturn;
            return nullptr;
        case 't':
            c = kTab;
            return nullptr;
        case 'u':
            if (CError* error = readHex(4, c, at))
                return ZEL_PASS_ERROR(error);
            return nullptr;
        case 'U':
            if (CError* error = readHex(8, c, at))
                return ZEL_PASS_ERROR(error);
            return nullptr;
        // The count of -1 takes as many digits as follow, but at least one.
        case 'x':
            if (CError* error = readHex(-1, c, at))
                return ZEL_PASS_ERROR(error);
            return nullptr;
        // With a backslash, a space and a line feed, the space is taken here and join then makes
        // readRawChar drop the line feed.
        case kTab:
        case kLineFeed:
        case kSpace:
            // A backslash before a line end joins the next line to this one.
            join = 1;
            continue;
        case 0:
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CTextReader_readChar_PrematureEOF Premature end of file (file '%1', line %2, pos %3).",
                                 fileName, number(at.line), number(at.pos));
        // Any other character stands for itself, so an escaped slash or backslash does not pass
        // through the comment and escape tests above.
        default:
            c = c2;
            return nullptr;
        }
    }
}

CError* CTextReader::skipCommentBlock(const CTextPos& at)
{
    uint32_t c = readRawChar();
    while (c != 0) {
        if (c != '*') {
            c = readRawChar();
            continue;
        }
        while (c == '*')
            c = readRawChar();
        if (c == '/') {
            // Makes readRawChar skip the blanks that follow the comment, as at the start of a
            // line.
            lineStart = 1;
            return nullptr;
        }
    }
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment (file '%1', line %2, pos %3).",
                         at.fileName != nullptr ? *at.fileName : fileName, number(at.line), number(at.pos));
}

// With digits above 0 exactly that many are needed, and the character after them is not touched.
// Otherwise the number runs up to the first other character, which is pushed back.
CError* CTextReader::readHex(int32_t digits, uint32_t& value, const CTextPos& at)
{
    uint32_t v = 0;
    int32_t count = 0;
    const CString& name = at.fileName != nullptr ? *at.fileName : fileName;
    for (;;) {
        const uint32_t c = readRawChar();
        const int32_t d = hexDigit(c);
        if (d >= 0) {
            // For the digits 4 and 1, v goes from 0 to 4 and then to 4 * 16 + 1 = 65.
            v = v * 16 + uint32_t(d);
            ++count;
            if (digits > 0 && count == digits) {
                value = v;
                return nullptr;
            }
            continue;
        }
        if (digits > 0)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value (file '%1', line %2, pos %3).",
                                 name, number(at.line), number(at.pos));
        if (count > 0) {
            if (c != 0)
                pushBack(c);
            value = v;
            return nullptr;
        }
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value (file '%1', line %2, pos %3).",
                             name, number(at.line), number(at.pos));
    }
}

CError* CTextReader::parseId(CString& out, CTextPos* where, uint32_t extra1, uint32_t extra2)
{
    out.assignCStr("");
    const uint8_t mode = newlineMode;
    restoreNewlineMode(0);
    // Skips blanks before the identifier; its first character clears the flag, so a later blank
    // ends it.
    lineStart = 1;
    uint32_t idLine = 0;
    uint32_t idPos = 0;
    for (;;) {
        uint32_t c = 0;
        if (CError* error = readChar(c))
            return ZEL_PASS_ERROR(error);
        if (out.isEmpty()) {
            idLine = line;
            idPos = pos;
            if (where != nullptr)
                *where = CTextPos{idLine, idPos, &fileName};
            // A digit may follow but not lead. The message shows the character as its number, 55
            // for '7'.
            if (isDigit(c))
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered (file '%2', line %3, pos %4).",
                                     number(c), fileName, number(idLine), number(idPos));
        }
        // The test against 0 matters when extra1 or extra2 is 0: the end of the text would match
        // it and be appended without end.
        if (CString::isAsciiLetter(c) || c == '_' || isDigit(c) || (c != 0 && (c == extra1 || c == extra2))) {
            out.appendCodePoint(c);
            continue;
        }
        if (out.isEmpty())
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', line %2, pos %3).",
                                 fileName, number(idLine), number(idPos));
        // A line feed that the caller's mode would have dropped is not handed back.
        if (c != 0 && !(c == kLineFeed && mode == 1))
            pushBack(c);
        restoreNewlineMode(mode);
        return nullptr;
    }
}

// Reads letters, digits, "-" and "_"; none at all gives an empty text and no error. A line feed
// that ends the text is consumed, any other character is pushed back.
CError* CTextReader::parseUnquoted(CString& out, CTextPos* where)
{
    out.assignCStr("");
    const uint8_t mode = newlineMode;
    restoreNewlineMode(0);
    // Taken before the first read: parseStr has just read and pushed back the first character, so
    // line and pos still stand at it.
    if (where != nullptr)
        *where = CTextPos{line, pos, &fileName};
    for (;;) {
        uint32_t c = 0;
        if (CError* error = readChar(c))
            return ZEL_PASS_ERROR(error);
        if (c == 0 || c == kLineFeed)
            break;
        if (CString::isAsciiLetter(c) || isDigit(c) || c == '-' || c == '_') {
            out.appendCodePoint(c);
            continue;
        }
        pushBack(c);
        break;
    }
    restoreNewlineMode(mode);
    return nullptr;
}

// Joins neighbouring parts that use the same quote: "ab" "cd" gives abcd. A part in the other
// quote is not joined; its quote is pushed back for the next read.
CError* CTextReader::parseStr(CString& out, CTextPos* where, bool unquotedAllowed)
{
    out.assignCStr("");
    const uint8_t savedNoComments = noComments;
    const uint8_t mode = newlineMode;
    restoreNewlineMode(0);
    uint32_t quote = '"';
    int32_t parts = 0;
    bool inPart = false;
    for (;;) {
        // Skips blanks before each part. Reading the opening quote clears the flag, so blanks
        // inside the quotes are kept.
        if (!inPart)
            lineStart = 1;
        uint32_t c = 0;
        if (CError* error = readChar(c))
            return ZEL_PASS_ERROR(error);
        if (!inPart) {
            if ((c == '\'' || c == '"') && (parts == 0 || c == quote)) {
                if (parts == 0) {
                    quote = c;
                    if (where != nullptr)
                        *where = CTextPos{line, pos, &fileName};
                }
                inPart = true;
                noComments = 1;
                continue;
            }
            if (parts == 0) {
                if (!unquotedAllowed)
                    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                         "@zelstr_CTextReader_parseStr_StringStartExpected String's starting quote expected (file '%1', line %2, pos %3).",
                                         fileName, number(line), number(pos));
                if (c != 0)
                    pushBack(c);
                if (CError* error = parseUnquoted(out, where))
                    return ZEL_PASS_ERROR(error);
                break;
            }
            // In mode 1 the parts may stand on separate lines; in mode 0 the line feed ends the
            // string and is pushed back.
            if (c == kLineFeed && mode == 1)
                continue;
            if (c != 0)
                pushBack(c);
            break;
        }
        // An escaped quote or line feed is text; only the bare ones end the part or fail.
        if (c == quote && !escaped) {
            inPart = false;
            ++parts;
            noComments = savedNoComments;
            continue;
        }
        if (c == kLineFeed && !escaped)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CTextReader_parseStr_UnfinishedLine Unfinished line when reading string (file '%1', line %2, pos %3).",
                                 fileName, number(line), number(pos));
        if (c == 0 && !escaped)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CTextReader_parseStr_PrematureEOF Premature end of file when reading string (file '%1', line %2, pos %3).",
                                 fileName, number(line), number(pos));
        out.appendCodePoint(c);
    }
    restoreNewlineMode(mode);
    return nullptr;
}

// Drops the rest of the directive's line, line feed included. readChar calls it in mode 0; were
// line feeds dropped, the loop would run on into the next line.
CError* CTextReader::onDirective()
{
    uint32_t c = readRawChar();
    while (c != kLineFeed && c != 0)
        c = readRawChar();
    return nullptr;
}

} // namespace zel
