#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace zel {

class CError;
class CFileReader;

// A place in a text file, for parsers and messages. fileName points at the reader's name.
struct CTextPos {
    uint32_t line = 0;
    uint32_t pos = 0;
    const CString* fileName = nullptr;
};

// Tokenizer for hand-written text files. The whole file is loaded, then decoded character by
// character; lines and positions (from 1; a tab rounds the position up to a multiple of 4) are
// tracked for messages. The raw level drops carriage returns and the leading blanks of every
// line, and (by default) the line feeds themselves; readChar adds comments and backslash
// escapes; parseId, parseStr and parseUnquoted read tokens. The character 0 is the end of the
// text. Characters may be pushed back and are read again last in, first out.
class CTextReader : public CCheckedObject {
public:
    // Encodings of open; any other value is 16-bit units. Units are little-endian.
    static constexpr uint32_t encodingUtf8 = 0;
    static constexpr uint32_t encodingUtf16 = 1;
    static constexpr uint32_t encodingUtf32 = 2;
    static constexpr uint32_t encodingBytes = 3;

    CTextReader() noexcept = default;
    virtual ~CTextReader();
    CTextReader(const CTextReader&) = delete;
    CTextReader& operator=(const CTextReader&) = delete;

    // Loads the whole file (from its current position, which must be the start) and resets
    // the state. With noComments, "/" is an ordinary character.
    CError* open(CFileReader& file, bool noComments, uint32_t encoding);

    // The next character after line handling only.
    uint32_t readRawChar();
    // The next character after comments and escapes; isEscaped tells whether it came from a
    // backslash escape.
    CError* readChar(uint32_t& c);
    // Skips to the end of a "/*" comment whose "/" was at `at`.
    CError* skipCommentBlock(const CTextPos& at);
    // digits: 4 or 8 for exactly that many, -1 for as many as follow (at least one).
    CError* readHex(int32_t digits, uint32_t& value, const CTextPos& at);

    // Letters, "_", extra1 and extra2, and digits after the first character.
    CError* parseId(CString& out, CTextPos* where = nullptr, uint32_t extra1 = 0, uint32_t extra2 = 0);
    // One or more quoted parts, concatenated; the first part's quote (single or double) is the
    // quote of every part. With unquotedAllowed a bare word is accepted instead.
    CError* parseStr(CString& out, CTextPos* where = nullptr, bool unquotedAllowed = false);
    // Letters, digits, "-" and "_"; may be empty.
    CError* parseUnquoted(CString& out, CTextPos* where = nullptr);

    // Called for a line comment that begins with "$"; the default skips the rest of the line.
    virtual CError* onDirective();

    // The character is read again next, with the current line and position.
    void pushBack(uint32_t c);

    // 1: line feeds are dropped (the default); 0: they are returned. Takes effect at once.
    void setNewlineMode(uint8_t mode) noexcept
    {
        newlineMode = mode;
        join = mode;
    }
    uint8_t getNewlineMode() const noexcept { return newlineMode; }

    uint32_t getLine() const noexcept { return line; }
    uint32_t getPos() const noexcept { return pos; }
    CTextPos getTextPos() const noexcept { return CTextPos{line, pos, &fileName}; }
    bool isFirstOnLine() const noexcept { return firstOnLine != 0; }
    bool isEscaped() const noexcept { return escaped != 0; }
    const CString& getFileName() const noexcept { return fileName; }

private:
    struct CPushBack {
        uint32_t c;
        uint32_t line;
        uint32_t pos;
        uint8_t firstOnLine;
    };

    using Decoder = uint32_t (CTextReader::*)();
    uint32_t decodeUtf8();
    uint32_t decodeUtf16();
    uint32_t decodeUtf32();
    uint32_t decodeByte();

    void restoreNewlineMode(uint8_t mode) noexcept
    {
        join = mode;
        newlineMode = mode;
    }

    uint8_t lineStart = 1;
    uint8_t noComments = 0;
    uint8_t firstOnLine = 0;
    CString fileName;
    Decoder decoder = &CTextReader::decodeUtf8;
    CByteArray text;
    const uint8_t* readPtr = nullptr;
    int32_t bytesLeft = 0;
    uint32_t line = 1;
    uint32_t pos = 0;
    uint8_t newlinePending = 0;
    uint8_t firstOnLinePending = 1;
    uint8_t inDirective = 0;
    uint8_t join = 1;
    uint8_t newlineMode = 1;
    uint8_t escaped = 0;
    CArray<CPushBack> pushed;
};

} // namespace zel
