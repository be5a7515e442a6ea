/*
 * Turns command line words into typed argument values and prints the help text. Arguments are
 * declared first with addRequired and addOptional, the words come in through setCommandLine or
 * addWord, and check then does the matching. It takes options out of the word list as it meets
 * them, so that the words left over line up by index with the required arguments. Only then does
 * parseArgValue convert each text, typed or default. Help output goes through printWord, which
 * wraps lines using a column count its callers carry from word to word.
 */
#include "Core/CArguments.h"

#include <cstdio>
#include <string>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Platform/CModulePath.h"

namespace zel {

namespace {

constexpr int32_t kLineWidth = 80;

void printUtf8(const CString& text)
{
    // The last byte of the array is held back from the output, so an array of one byte prints
    // nothing.
    const CByteArray utf8 = text.toUtf8();
    if (utf8.getSize() > 1)
        std::fwrite(utf8.getData(), 1, size_t(utf8.getSize() - 1), stdout);
}

void printAscii(const char* text)
{
    std::fputs(text, stdout);
}

// Overwrites one character in place, in whichever storage the string uses. The index must lie
// within the string, and for narrow text the character must fit in one char, as the '/' written by
// parseArgValue does.
void setCharAt(CString& s, int32_t i, uint32_t c)
{
    if (s.isWide())
        s.wideChars()[i] = c;
    else
        s.narrowChars()[i] = static_cast<char>(c);
}

CString positionText(int32_t position)
{
    return CString::fromInt(position);
}

CString bracketed(const char* open, const CString& text, const char* close)
{
    CString result(open);
    result.append(text);
    return CString::concat(result, close);
}

} // namespace

// __DATE__ is the day this source was compiled, in the form "Mmm dd yyyy"; printHelp relies on
// that layout to cut out the year.
CArguments::CArguments() : buildDate(__DATE__), author("Kelvorn")
{
    // Declared here so that the optional list is never empty; printHelp counts on this entry when
    // it decides whether to show "[options]".
    addOptional("h", "help", argTypeFlag, "-h, --help: Prints this help text.", "false");
}

void CArguments::setCommandLine(int argc, const char* const* argv)
{
    // Replaces the words of an earlier call, while addWord appends. Index 0 is skipped because it
    // holds the program's own name, and a null entry becomes an empty word, which check treats as
    // a required argument's text.
    args.clear();
    for (int i = 1; i < argc; ++i) {
        CString word;
        word.assignUtf8(argv[i] != nullptr ? argv[i] : "");
        args.add(word);
    }
}

void CArguments::addWord(const CString& word)
{
    args.add(word);
}

void CArguments::addReservedName(const CString& name)
{
    reservedNames.findOrInsert(name);
}

// The order of these calls is the order in which the words must be typed: index is later used to
// pick the argument's word from those left after check has removed the options.
CRequiredArg* CArguments::addRequired(const CString& name, int32_t type, const CString& help)
{
    CRequiredArg* arg = required.addNew();
    arg->index = required.getCount() - 1;
    arg->name = name;
    arg->type = type;
    arg->help = help;
    return arg;
}

// Both names lead to the same COptionalArg, so check sees "-h" and "--help" as one option. A name
// declared again leads to the newer option. The initial value is kept as text and parsed by check
// just like a typed one.
COptionalArg* CArguments::addOptional(const CString& shortName, const CString& longName, int32_t type,
                                      const CString& help, const CString& initialValue)
{
    COptionalArg* arg = optional.addNew();
    arg->type = type;
    arg->help = help;
    arg->valueText = initialValue;
    if (!shortName.isEmpty()) {
        auto* node = options.findOrInsert(shortName);
        node->value = arg;
        // Points at the key inside the map's node, so the node must stay where it is while further
        // options are added. check compares this address to tell a short name from a long one.
        arg->primaryName = &node->key;
    }
    if (!longName.isEmpty())
        options.findOrInsert(longName)->value = arg;
    return arg;
}

COptionalArg* CArguments::findOption(const CString& name) const
{
    const auto* node = options.find(name);
    return node != nullptr ? node->value : nullptr;
}

// An explicitly set name wins; otherwise the answer is the last component of the bundle's path or,
// without a bundle, of the executable's: "/usr/bin/tool" gives "tool".
CString CArguments::getProgramName() const
{
    if (!programName.isEmpty())
        return programName;
    CString path = CSystem::getBundlePath();
    // A tool is no bundle: its own executable names it.
    if (path.isEmpty()) {
        // The function's address serves only to identify the module it was loaded from.
        const std::string file = CModulePath::getModuleFile(reinterpret_cast<const void*>(&CArguments::printWord));
        path.assignUtf8(file.c_str());
    }
    for (int32_t i = path.length() - 1; i >= 0; --i) {
        if (path.charAt(i) == '/')
            return path.mid(i + 1);
    }
    return path;
}

// Meant to run once for each object: it consumes words and marks options as used, and
// setCommandLine does not undo those marks. A returned error with empty text means that help was
// printed and the caller should simply stop.
CError* CArguments::check()
{
    if (!required.isEmpty() && args.isEmpty()) {
        printHelp(false);
        printParagraph("Please specify --help or -h to get the command line information.", false, false);
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, CString::emptyString);
    }

    // i moves on only past required words. An option is removed, so the next word slides into its
    // index. With "a -v b" and v a flag, a fills required[0], -v is taken out at i = 1, and b then
    // fills required[1] with position 3.
    int32_t i = 0;
    int32_t position = 1;
    while (i < args.getCount()) {
        CString& w = *args[i];
        w = w.trimmed();

        if (w.isEmpty() || w.charAt(0) != '-') {
            if (i >= required.getCount())
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CArguments_check_TooManyArguments Too many arguments specified in the command line at position %1.",
                                     positionText(position));
            required[i]->position = position;
            ++i;
            ++position;
            continue;
        }
        if (w.length() == 1)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_check_InvalidArgument Invalid argument \"%1\" specified at command line position %2.",
                                 w, positionText(position));

        const CString* key = nullptr;
        COptionalArg* option = nullptr;
        CString valueText;
        if (w.charAt(1) != '-') {
            // Only the first character after the dash is the name and the rest is the value:
            // "-ofile" gives o the value "file". A flag takes no value here, so "-help" is read as
            // h followed by "elp" and refused.
            const auto* node = options.find(w.mid(1, 1));
            if (node == nullptr)
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified at command line position %2.",
                                     w, positionText(position));
            key = &node->key;
            option = node->value;
            const CString rest = w.mid(2).trimmed();
            if (option->type == argTypeFlag) {
                if (!rest.isEmpty())
                    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                         "@zelstr_CArguments_check_UnexpectedArgValue Unexpected argument value specified in \"%1\" at command line position %2.",
                                         w, positionText(position));
                valueText = "true";
            } else {
                valueText = rest;
                if (valueText.isEmpty()) {
                    if (i + 1 >= args.getCount())
                        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                             "@zelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at command line position %2.",
                                             w, positionText(position));
                    // The next word is taken whatever it begins with, so "-n -5" gives n the value
                    // "-5". It is removed at once, or the loop would take it for an argument of
                    // its own.
                    valueText = args[i + 1]->trimmed();
                    args.removeAt(i + 1);
                }
            }
        } else {
            CPtrArray<CString> parts;
            // Expects name=value in a single word. More than two parts are refused below, so a
            // value cannot itself hold a '=', as in "--name=b=c".
            w.mid(2).split(parts, '=', false, true);
            const CString name = parts.isEmpty() ? CString() : parts[0]->trimmed();
            const auto* node = options.find(name);
            // The key's address matches primaryName when the name was declared as a short one, so
            // "--h" is refused although h exists. Reserved names are refused here even when
            // declared.
            if (node == nullptr || &node->key == node->value->primaryName || reservedNames.contains(name))
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified at command line position %2.",
                                     w, positionText(position));
            key = &node->key;
            option = node->value;
            if (parts.getCount() > 2 || (option->type != argTypeFlag && parts.getCount() != 2))
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at command line position %2.",
                                     w, positionText(position));
            // A flag may stand alone, meaning "true", or carry a value, so "--name=false" can
            // switch it off.
            valueText = parts.getCount() == 1 ? CString("true") : parts[1]->trimmed();
        }

        option->valueText = valueText;
        // A position other than -1 means the option was already given, under either of its names;
        // the message quotes the name used the first time.
        if (option->position != -1)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s value at command line position %2 is not allowed.",
                                 option->usedName != nullptr ? *option->usedName : *key, positionText(position));
        // Handled before the required words are counted, so that asking for help works without
        // them.
        if (*key == "h" || *key == "help") {
            printHelp(true);
            return ZEL_ADD_ERROR(nullptr, CString::emptyString, CString::emptyString);
        }
        // key points into the options map and not into the word, so it stays valid when the word
        // is removed below.
        option->usedName = key;
        option->position = position;

        args.removeAt(i);
        ++position;
    }

    // The loop has already refused surplus words, so past this test there is exactly one word for
    // each required argument and args[arg->index] is in range.
    if (args.getCount() < required.getCount())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CArguments_check_NotEnoughArguments Not enough required arguments specified in the command line.");

    for (CRequiredArg* arg : required) {
        // Cleared first because parseArgValue leaves the value untouched for file, folder and
        // identifier types, whose result is the text itself.
        arg->value.bits = 0;
        if (CError* error = parseArgValue(arg->value, *args[arg->index], arg->type, arg->name, arg->position))
            return ZEL_PASS_ERROR(error);
    }
    // Options that were not typed are parsed as well, so each default must be valid for its type:
    // an empty one fails for argTypeFileName but passes for argTypeOptionalFileName.
    for (COptionalArg* arg : optional) {
        arg->value.bits = 0;
        const CString* name = arg->usedName != nullptr ? arg->usedName : arg->primaryName;
        if (CError* error = parseArgValue(arg->value, arg->valueText, arg->type,
                                          name != nullptr ? *name : CString::emptyString, arg->position))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

// Numbers and flags are written to out, while file and folder names are normalised directly in
// text, which is the caller's stored word or option value. An unlisted type is accepted unchanged.
CError* CArguments::parseArgValue(CArgValue& out, CString& text, int32_t type, const CString& name,
                                  int32_t position)
{
    const int32_t n = text.length();
    switch (type) {
    case argTypeFileName:
    case argTypeOptionalFileName:
    case argTypeFolderName:
        for (int32_t i = 0; i < n; ++i) {
            if (text.charAt(i) < 31)
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at the command line position %2 contains unallowed characters.",
                                     name, positionText(position));
        }
        // Done before the slash tests so that they need to look for '/' only. A folder given as
        // "C:\tmp\" becomes "C:/tmp/", while the same text as a file name is refused for its
        // ending. The length n stays right, since characters are swapped one for one.
        for (int32_t i = 0; i < n; ++i) {
            if (text.charAt(i) == '\\')
                setCharAt(text, i, '/');
        }
        if (type == argTypeFileName && n == 0)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" specified at the command line position %2 cannot be empty.",
                                 name, positionText(position));
        if (type != argTypeFolderName && n > 0 && text.charAt(n - 1) == '/')
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" specified at the command line position %2 cannot end with a slash.",
                                 name, positionText(position));
        // A folder name that is not empty always ends in '/', so a file name can be appended
        // directly. An empty one stays empty, as adding the slash would turn it into the root
        // folder.
        if (type == argTypeFolderName && n > 0 && text.charAt(n - 1) != '/')
            text.appendChar('/');
        return nullptr;
    case argTypeCIdentifier:
        // Must come before the look at the first character. After it, "_a1" passes and "1a" is
        // refused, since digits are allowed only from the second character on.
        if (n == 0)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the command line position %2 contains an empty C identifier.",
                                 name, positionText(position));
        if (!CString::isAsciiLetter(text.charAt(0)) && text.charAt(0) != '_')
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_CIdentNonAlpha C identifier \"%1\" specified in the \"%2\" argument at the command line position %3 cannot begin with a non-alpha character.",
                                 text, name, positionText(position));
        for (int32_t i = 1; i < n; ++i) {
            const uint32_t c = text.charAt(i);
            if (!CString::isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_')
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" specified in the \"%2\" argument at the command line position %3 contains unallowed character(s).",
                                     text, name, positionText(position));
        }
        return nullptr;
    case argTypeFlag: {
        bool ok = false;
        // Lower-cased first, so the case in which the value was typed does not matter.
        out.asBool = text.toLower().toBool(false, &ok) ? 1 : 0;
        if (!ok)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s boolean value \"%2\" specified at the command line position %3.",
                                 name, text, positionText(position));
        return nullptr;
    }
    case argTypeInt: {
        bool ok = false;
        out.asInt = text.parseInt(0, &ok);
        if (!ok)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s integer value \"%2\" specified at the command line position %3.",
                                 name, text, positionText(position));
        return nullptr;
    }
    case argTypeDouble: {
        bool ok = false;
        const double d = text.toDouble(&ok);
        out.asDouble = ok ? d : 0.0;
        if (!ok)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s floating point value \"%2\" specified at the command line position %3.",
                                 name, text, positionText(position));
        return nullptr;
    }
    default:
        return nullptr;
    }
}

void CArguments::printHelp(bool detailed)
{
    const CString program = getProgramName();
    int32_t column = 0;
    printWord(program, column, false);
    printWord(bracketed("(", buildDate, ")"), column, false);
    printWord("Copyright (c)", column, false);
    // Skips the month, the day and their spaces, 7 characters, which leaves the four-digit year.
    printWord(buildDate.mid(7), column, false);
    printWord(author, column, false);
    printAscii("\n\n");

    column = 0;
    printWord("Usage:", column, true);
    printWord(program, column, true);
    for (const CRequiredArg* arg : required)
        printWord(bracketed("<", arg->name, ">"), column, true);
    // The built-in help option accounts for one, so two or more means that the program declared
    // options of its own.
    if (optional.getCount() >= 2)
        printWord("[options]", column, true);
    printAscii("\n\n");

    printParagraph(description, false, true);
    if (!detailed) {
        std::fflush(stdout);
        return;
    }

    if (!required.isEmpty()) {
        printParagraph(required.getCount() == 1
                           ? "* Required argument:"
                           : "* Required arguments (should be defined in a strict left-to-right order):",
                       false, false);
        for (const CRequiredArg* arg : required)
            printParagraph(arg->help, true, false);
        printAscii("\n");
    }
    printParagraph("* Optional arguments (can be defined anywhere in the command line):", false, false);
    for (const COptionalArg* arg : optional)
        printParagraph(arg->help, true, false);
    std::fflush(stdout);
}

// The column starts at 0, so the first line is flush left; indent affects only the lines printWord
// wraps to, which gives a hanging indent of two spaces.
void CArguments::printParagraph(const CString& text, bool indent, bool blankLineAfter)
{
    CPtrArray<CString> words;
    text.split(words, ' ', true, true);
    int32_t column = 0;
    for (const CString* word : words)
        printWord(*word, column, indent);
    printAscii(blankLineAfter ? "\n\n" : "\n");
}

// column is the state between calls: its size is the number of characters on the current line, and
// a negative sign records that the last word ended in a full stop, which calls for two spaces.
// After "Done." it is -5; a following "Next" gets two spaces and leaves it at 5 + 2 + 4 = 11.
void CArguments::printWord(const CString& word, int32_t& column, bool indent)
{
    const int32_t length = word.length();
    if (length == 0)
        return;
    int32_t gap = column > 0 ? 1 : 0;
    if (column < 0) {
        column = -column;
        gap = 2;
    }
    // Wrapping at 80 and not past it keeps ordinary lines to 79 characters at most.
    if (gap + column + length >= kLineWidth) {
        printAscii(indent ? "\n  " : "\n");
        printUtf8(word);
        // A word longer than the line is not split; the remainder is where it ends on an 80-column
        // terminal, so 100 characters without indent leave the column at 20.
        column = (indent ? length + 2 : length) % kLineWidth;
    } else {
        printAscii(gap == 2 ? "  " : (gap == 1 ? " " : ""));
        printUtf8(word);
        column += gap + length;
    }
    if (word.charAt(length - 1) == '.')
        column = -column;
}

} // namespace zel
