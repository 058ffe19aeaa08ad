/*
 * Reads SFZ text into an SfzInstrument of flat regions. Parser loads each file through the given
 * loader, drops a byte-order mark and comments, and handles one line at a time. A #define line
 * adds a $name, and #include parses another file in place. Other lines have their $names replaced
 * and are then split into headers and opcode=value pairs. Opcodes go into the map of the current
 * header level; a new header, or the end of parsing, closes the pending region by merging in its
 * group, master and global values. Include depth, included-file count, total text bytes and region
 * count are all capped.
 */
#include "SfzReader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace
{

// Opcode names of SFZ 1 spelt two ways.
std::string canonicalName (const std::string& name)
{
    // Maps the SFZ 1 spellings to the underscored names, so a region lookup by "loop_mode" finds
    // either spelling.
    if (name == "loopmode")
        return "loop_mode";
    if (name == "loopstart")
        return "loop_start";
    if (name == "loopend")
        return "loop_end";
    return name;
}

// Characters of an opcode name. '\n' is absent from isSpace because the text is split into lines
// before either function is used.
bool isNameChar (char c) { return std::isalnum ((unsigned char) c) || c == '_'; }
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

struct Parser
{
    // Fills text from a path and reports whether it could; used for the top file and for every
    // #include.
    const SfzFileLoader& load;
    SfzInstrument& instrument;
    // Maps each $NAME to its replacement text. The map is shared by the top file and every file it
    // includes, and a define applies from its line onward.
    std::map<std::string, std::string> defines;
    // Totals over the whole parse, not per file, for the include and size caps.
    int includedFiles = 0;
    size_t textBytes = 0;

    enum class Section
    {
        none,
        control,
        global,
        master,
        group,
        region,
        ignored
    } section = Section::none;
    // Values of the current header at each level. Opening a level clears it and every level below
    // it, so a <group> does not inherit an earlier group's opcodes.
    std::map<std::string, SfzValue> global, master, group;
    // The region being read; its opcodes join instrument.regions only through endRegion.
    SfzRegion region;

    // Does nothing unless a region is open. The cap is tested before adding, so at most
    // maxSfzRegions regions are kept. map::insert keeps an existing key and group is merged first,
    // so region beats group, group beats master and master beats global: with group volume=-3 and
    // global volume=-6, the region gets -3.
    std::string endRegion()
    {
        if (section != Section::region)
            return {};
        if (instrument.regions.size() == maxSfzRegions)
            return "more than " + std::to_string (maxSfzRegions) + " regions";
        SfzRegion whole = region;
        for (const auto* level : { &group, &master, &global })
            for (const auto& entry : *level)
                whole.opcodes.insert (entry); // the region's own values win
        instrument.regions.push_back (std::move (whole));
        // Cleared so the next <region> starts with no opcodes; section stays region until another
        // header arrives.
        region = SfzRegion();
        return {};
    }

    // Any header closes the open region first, so a region ends at the next header of any kind.
    std::string header (const std::string& name, const std::string& file, int line)
    {
        const std::string problem = endRegion();
        if (! problem.empty())
            return problem;
        // <control> leaves the inherited levels as they are.
        if (name == "control")
            section = Section::control;
        else if (name == "global")
        {
            section = Section::global;
            global.clear();
            master.clear();
            group.clear();
        }
        else if (name == "master")
        {
            section = Section::master;
            master.clear();
            group.clear();
        }
        else if (name == "group")
        {
            section = Section::group;
            group.clear();
        }
        else if (name == "region")
        {
            // The location is kept for messages about the region as a whole.
            section = Section::region;
            region.file = file;
            region.line = line;
        }
        else if (name == "curve" || name == "effect" || name == "midi" || name == "sample")
            section = Section::ignored; // nothing there shapes a zone
        else
            return "unknown header <" + name + ">";
        return {};
    }

    std::string opcode (const std::string& name, const std::string& value, const std::string& file, int line)
    {
        // Each value keeps its file and line so later errors can point at it; a repeated opcode in
        // one section keeps the last value.
        const SfzValue entry { value, file, line };
        switch (section)
        {
            case Section::none:
                return "opcode '" + name + "' before any header";
            case Section::control:
                // Only default_path is kept from <control>; other control opcodes are read and
                // dropped.
                if (name == "default_path")
                {
                    instrument.defaultPath = value;
                    std::replace (instrument.defaultPath.begin(), instrument.defaultPath.end(), '\\', '/');
                }
                return {};
            case Section::global:
                global[name] = entry;
                return {};
            case Section::master:
                master[name] = entry;
                return {};
            case Section::group:
                group[name] = entry;
                return {};
            case Section::region:
                region.opcodes[name] = entry;
                return {};
            case Section::ignored:
                return {};
        }
        return {};
    }

    // Returns the line unchanged when there are no defines or no '$'. Replaced text is not scanned
    // again, and a '$' that matches no define stays as it is.
    std::string substitute (const std::string& line) const
    {
        if (defines.empty() || line.find ('$') == std::string::npos)
            return line;
        std::string out;
        for (size_t i = 0; i < line.size();)
        {
            if (line[i] == '$')
            {
                // The longest defined name that starts here.
                size_t best = 0;
                const std::string* value = nullptr;
                // With $A and $AB defined, "$ABC" becomes the value of $AB followed by C.
                for (const auto& entry : defines)
                    if (entry.first.size() > best && line.compare (i, entry.first.size(), entry.first) == 0)
                    {
                        best = entry.first.size();
                        value = &entry.second;
                    }
                if (value != nullptr)
                {
                    out += *value;
                    i += best;
                    continue;
                }
            }
            out += line[i++];
        }
        return out;
    }

    std::string parseLine (const std::string& text, const std::string& file, int lineNumber, int depth)
    {
        const std::string where = file + ":" + std::to_string (lineNumber) + ": ";
        size_t i = 0;
        while (i < text.size() && isSpace (text[i]))
            ++i;
        // Directives are found after leading blanks and are handled before $ substitution, so a
        // define's value is stored as written.
        if (text.compare (i, 7, "#define") == 0)
        {
            std::istringstream words (text.substr (i + 7));
            std::string name, value;
            words >> name;
            std::getline (words >> std::ws, value);
            while (! value.empty() && isSpace (value.back()))
                value.pop_back();
            // The name must start with '$' and have at least one more character; the value may be
            // empty.
            if (name.size() < 2 || name[0] != '$')
                return where + "#define needs a $NAME";
            defines[name] = value;
            return {};
        }
        if (text.compare (i, 8, "#include") == 0)
        {
            // The file name lies between the first two double quotes after the word; any text
            // after the closing quote is ignored.
            const size_t open = text.find ('"', i + 8);
            const size_t close = open == std::string::npos ? open : text.find ('"', open + 1);
            if (close == std::string::npos)
                return where + "#include needs a \"file name\"";
            std::string name = substitute (text.substr (open + 1, close - open - 1));
            std::replace (name.begin(), name.end(), '\\', '/');
            // Depth is checked before the file count is raised. A relative name is taken from the
            // including file's folder, not from the top file's folder.
            if (depth >= maxIncludeDepth)
                return where + "#include nested more than " + std::to_string (maxIncludeDepth) + " deep";
            if (++includedFiles > maxIncludedFiles)
                return where + "#include: more than " + std::to_string (maxIncludedFiles) + " included files in all";
            const std::string path = (! name.empty() && name[0] == '/') ? name : folderOf (file) + "/" + name;
            // where is passed down, so a failure inside the included file is prefixed by the
            // #include's location.
            return parseFile (path, depth + 1, where);
        }

        // Substitution runs over the whole line first, so a define may expand to headers or
        // opcodes.
        const std::string line = substitute (text);
        i = 0;
        while (i < line.size())
        {
            if (isSpace (line[i]))
            {
                ++i;
                continue;
            }
            // Headers and opcodes may share a line, as in "<region> sample=a.wav key=60".
            if (line[i] == '<')
            {
                const size_t close = line.find ('>', i);
                if (close == std::string::npos)
                    return where + "header without '>'";
                const std::string problem = header (line.substr (i + 1, close - i - 1), file, lineNumber);
                if (! problem.empty())
                    return where + problem;
                i = close + 1;
                continue;
            }
            size_t nameEnd = i;
            while (nameEnd < line.size() && isNameChar (line[nameEnd]))
                ++nameEnd;
            // The name must be followed at once by '=', so "lokey =60" is refused; the message
            // shows up to 20 characters from that point.
            if (nameEnd == i || nameEnd >= line.size() || line[nameEnd] != '=')
                return where + "expected <header> or opcode=value at '" + line.substr (i, 20) + "'";
            const std::string name = canonicalName (line.substr (i, nameEnd - i));
            // A value runs to the next opcode or header, so file names may hold spaces.
            size_t end = nameEnd + 1;
            // A run of blanks ends the value only when it is followed by the line's end, a '<', or
            // a name directly followed by '='. So "sample=My Piano.wav lokey=60" gives the value
            // "My Piano.wav".
            while (end < line.size())
            {
                if (isSpace (line[end]))
                {
                    size_t next = end;
                    while (next < line.size() && isSpace (line[next]))
                        ++next;
                    if (next == line.size() || line[next] == '<')
                        break;
                    size_t word = next;
                    while (word < line.size() && isNameChar (line[word]))
                        ++word;
                    if (word > next && word < line.size() && line[word] == '=')
                        break;
                    end = next;
                    continue;
                }
                ++end;
            }
            std::string value = line.substr (nameEnd + 1, end - nameEnd - 1);
            while (! value.empty() && isSpace (value.back()))
                value.pop_back();
            const std::string problem = opcode (name, value, file, lineNumber);
            if (! problem.empty())
                return where + problem;
            i = end;
        }
        return {};
    }

    std::string parseText (const std::string& raw, const std::string& file, int depth)
    {
        // A byte-order mark is not text; block comments become spaces, keeping the line numbers.
        std::string text = raw.compare (0, 3, "\xEF\xBB\xBF") == 0 ? raw.substr (3) : raw;
        for (size_t open = text.find ("/*"); open != std::string::npos; open = text.find ("/*", open))
        {
            const size_t close = text.find ("*/", open + 2);
            const size_t end = close == std::string::npos ? text.size() : close + 2;
            for (size_t k = open; k < end; ++k)
                if (text[k] != '\n')
                    text[k] = ' ';
            open = end;
        }
        std::istringstream lines (text);
        std::string line;
        // Line numbers count from 1 and stay true because blanking kept every newline.
        int number = 0;
        while (std::getline (lines, line))
        {
            ++number;
            // Everything after // is dropped, wherever it falls on the line.
            const size_t comment = line.find ("//");
            if (comment != std::string::npos)
                line.resize (comment);
            const std::string problem = parseLine (line, file, number, depth);
            if (! problem.empty())
                return problem;
        }
        return {};
    }

    std::string parseFile (const std::string& path, int depth, const std::string& where)
    {
        std::string text;
        // where is empty for the top file and holds the #include location for included files.
        if (! load (path, text))
            return where + path + ": cannot read the file";
        // Bytes are totalled before parsing, so the cap covers the top file and all its includes
        // together; the message states the cap in whole megabytes.
        textBytes += text.size();
        if (textBytes > maxSfzTextBytes)
            return where + path + ": more than " + std::to_string (maxSfzTextBytes >> 20) + " MB of text in all";
        return parseText (text, path, depth);
    }
};
} // namespace

std::string folderOf (const std::string& path)
{
    // Folder part of a slash-separated path: "a/b.sfz" gives "a", "b.sfz" gives "." and "/b.sfz"
    // gives "/".
    const size_t slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

bool loadTextFile (const std::string& path, std::string& text)
{
    // Binary mode keeps the bytes as stored; a '\r' before each newline is then skipped by
    // isSpace.
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    // Read no further than one byte past the limit: enough to refuse the file.
    text.clear();
    char chunk[65536];
    // Each read asks for no more than the bytes left up to the limit plus one. The text therefore
    // ends at most one byte over the limit, and parseFile refuses it.
    while (in && text.size() <= maxSfzTextBytes)
    {
        in.read (chunk, std::streamsize (std::min (sizeof (chunk), maxSfzTextBytes + 1 - text.size())));
        text.append (chunk, size_t (in.gcount()));
    }
    // Reaching end of file sets failbit, not badbit, so only an opening or read error returns
    // false.
    return ! in.bad();
}

std::string parseSfz (const std::string& path, const SfzFileLoader& load, SfzInstrument& instrument)
{
    instrument = SfzInstrument();
    // Initialised in the order Parser declares its fields: loader, instrument, defines, the two
    // totals, section, the three level maps and the region.
    Parser parser { load, instrument, {}, 0, 0, Parser::Section::none, {}, {}, {}, {} };
    std::string problem = parser.parseFile (path, 0, "");
    if (problem.empty())
    {
        // Closes the last region, which no header follows; if it exceeds the region cap, the
        // message names that region's location.
        const std::string last = parser.endRegion();
        if (! last.empty())
            problem = parser.region.file + ":" + std::to_string (parser.region.line) + ": " + last;
    }
    if (! problem.empty())
        instrument = SfzInstrument(); // what was read so far is no instrument
    return problem;
}

// Accepts a MIDI note number of up to three digits, 0..127, or a name. A name is a letter a to g
// in either case, an optional '#' or lowercase 'b' for flat, and an octave of one or two digits
// that may be negative.
bool parseNote (const std::string& text, int& note)
{
    if (text.empty())
        return false;
    if (std::isdigit ((unsigned char) text[0]))
    {
        if (text.size() > 3 || ! std::all_of (text.begin(), text.end(), [] (char c)
                                              { return std::isdigit ((unsigned char) c); }))
            return false;
        // stoi cannot overflow on at most three digits.
        note = std::stoi (text);
        return note <= 127;
    }
    // Semitones above C for each letter, indexed from 'a'.
    static const int steps[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const char letter = char (std::tolower ((unsigned char) text[0]));
    if (letter < 'a' || letter > 'g')
        return false;
    int value = steps[letter - 'a'];
    size_t i = 1;
    if (i < text.size() && text[i] == '#')
        ++value, ++i;
    else if (i < text.size() && text[i] == 'b')
        --value, ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    if (i == text.size() || text.size() - i > 2
        || ! std::all_of (text.begin() + long (i), text.end(), [] (char c)
                          { return std::isdigit ((unsigned char) c); }))
        return false;
    const int octave = std::stoi (text.substr (i)) * (negative ? -1 : 1);
    // Octave -1 starts at note 0. c4 gives (4+1)*12+0 = 60, a4 gives 69 and bb3 gives 48+10 = 58,
    // while cb-1 gives -1 and g#9 gives 128, and both of those are refused.
    note = (octave + 1) * 12 + value;
    return note >= 0 && note <= 127;
}
