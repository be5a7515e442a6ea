#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;

// Value types of command-line arguments.
enum : int32_t {
    argTypeFileName = 1,         // not empty, no trailing "/"
    argTypeOptionalFileName = 2, // as a file name, but may be empty
    argTypeFolderName = 3,       // gets a trailing "/" unless empty
    argTypeCIdentifier = 4,
    argTypeFlag = 5,             // bool; as an option it needs no value
    argTypeInt = 6,
    argTypeDouble = 7,
};

// The converted value of an argument, by its type.
union CArgValue {
    uint8_t asBool;
    int32_t asInt;
    double asDouble;
    uint64_t bits;
};

// An argument taken by position.
struct CRequiredArg {
    int32_t index = 0;       // rank among the required arguments
    CString name;            // shown as <name> in the usage line and in its value errors
    int32_t type = 0;
    CString help;
    int32_t position = 0;    // command-line position it was read at
    CArgValue value {};
};

// A named argument that may appear anywhere.
struct COptionalArg {
    const CString* primaryName = nullptr; // key of its one-character name in the options map
    int32_t type = 0;
    CString help;                         // carries the option's names itself
    CString valueText;                    // from the command line; before that, the initial text
    const CString* usedName = nullptr;    // the key it was given under
    int32_t position = -1;                // -1 while not given
    CArgValue value {};
};

// Reads the command line of a framework program against its argument definitions: required
// arguments by position in strict order, options by name ("-x value", "-xvalue", "--name=value",
// a flag alone) anywhere. Positions in messages count from 1, one per option or required word;
// an option's separate value word does not count. "-h" and "--help" print the help text.
class CArguments {
public:
    // Defines the help option ("h", "help") and takes the build date of this library.
    CArguments();
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;

    // Definitions, filled by the owner before check.
    // The words after the program name; UTF-8.
    void setCommandLine(int argc, const char* const* argv);
    void addWord(const CString& word);
    void setDescription(const CString& text) { description = text; }
    // "Mmm dd yyyy", as __DATE__ gives it.
    void setBuildDate(const CString& text) { buildDate = text; }
    void setProgramName(const CString& name) { programName = name; }
    void setAuthor(const CString& name) { author = name; }
    void addReservedName(const CString& name);
    CRequiredArg* addRequired(const CString& name, int32_t type, const CString& help);
    // shortName: one character or empty; longName: used after "--", may be empty.
    COptionalArg* addOptional(const CString& shortName, const CString& longName, int32_t type,
                              const CString& help, const CString& initialValue);

    // Reads the words against the definitions and converts every value. Afterwards args holds
    // exactly the required arguments' words. A help request and a missing command line end in
    // an error whose first line is empty, after the help text was printed.
    CError* check();
    void printHelp(bool detailed);

    // Checks and converts one value; file and folder texts are changed in place.
    static CError* parseArgValue(CArgValue& out, CString& text, int32_t type, const CString& name,
                                 int32_t position);
    // Prints the text word by word, wrapped before column 80.
    static void printParagraph(const CString& text, bool indent, bool blankLineAfter);
    // A negative column means that the previous word ended a sentence.
    static void printWord(const CString& word, int32_t& column, bool indent);

    const CPtrArray<CString>& getArgs() const noexcept { return args; }
    const CPtrArray<CRequiredArg>& getRequired() const noexcept { return required; }
    const CPtrArray<COptionalArg>& getOptional() const noexcept { return optional; }
    // The option that answers to the name, or null.
    COptionalArg* findOption(const CString& name) const;
    // The bundle's or else the executable's file name, unless one was set.
    CString getProgramName() const;

private:
    CPtrArray<CString> args;
    CString description;
    CString buildDate;
    CTreeMap<CString> reservedNames;
    CPtrArray<CRequiredArg> required;
    CPtrArray<COptionalArg> optional;
    CTreeMap<CString, COptionalArg*> options;
    CString programName;
    CString author;
};

} // namespace zel
