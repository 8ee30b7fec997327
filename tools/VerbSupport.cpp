// What the fxhost verbs share: the outcome of a run, timing, whole PNG files and the parsers.
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fxhost {

namespace fs = std::filesystem;

// Prints up to six significant digits without trailing zeros, so 0.1f shows as "0.1" and 2.0f as
// "2".
std::string Num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

// Moves the violations out of the host and tags them with the step, as in "frame 12: ...".
// Clearing the host's list keeps the next call from reporting them under another step. An empty
// where adds no prefix.
void Collect(FFGLHost& host, std::vector<std::string>& sink, const std::string& where) {
    for (const std::string& v : host.Violations()) sink.push_back(where.empty() ? v : where + ": " + v);
    host.ClearViolations();
}

// A failure outranks violations: with ok false the error is printed and the violations are not,
// even if there are some.
Outcome Conclude(bool ok, const std::string& error, const std::vector<std::string>& violations, std::ostream& err) {
    if (!ok) {
        err << "fxhost: " << TerminalSafe(error) << "\n";
        return Outcome::Failed;
    }
    if (!violations.empty()) {
        PrintViolations(violations, err);
        err << "fxhost: the plugin broke the host's GL state " << violations.size() << " time(s)\n";
        return Outcome::StateViolations;
    }
    return Outcome::Ok;
}

void PrintViolations(const std::vector<std::string>& violations, std::ostream& err) {
    // Prints at most 20 lines, since a plugin may repeat the same violation on each frame. With 23
    // entries the last line reads "... and 3 more".
    const std::size_t shown = std::min<std::size_t>(violations.size(), 20);
    for (std::size_t i = 0; i < shown; ++i) err << "state violation: " << violations[i] << "\n";
    if (violations.size() > shown) err << "... and " << (violations.size() - shown) << " more\n";
}


// Gives the position within a bar of four beats, from 0 up to but not including 1. At 120 bpm, 3
// seconds is 6 beats, which is 2 beats into the second bar, so 0.5.
double BarPhase(double seconds, float bpm) {
    const double beats = seconds * bpm / 60.0;
    const double bar = std::fmod(beats, 4.0) / 4.0;
    // fmod keeps the sign of its input, so a negative time is shifted up: one beat before zero
    // gives -0.25 and then 0.75.
    return bar < 0 ? bar + 1.0 : bar;
}

// The largest picture side the current context takes, as texture and as viewport.
int DriverMaxSide() {
    // The zeros remain if GL writes nothing, and RenderClip takes a result of 0 as no known limit.
    // A context must be current.
    GLint maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    return std::min<int>(maxTexture, std::min(maxViewport[0], maxViewport[1]));
}

// The start must come from platform::MonotonicNs too. Dividing by a floating 1e6 keeps fractions,
// so 2500000 ns is 2.5 ms.
double MsSince(std::int64_t startNs) { return (platform::MonotonicNs() - startNs) / 1e6; }

// Writes under a temporary name and renames it when complete, so a reader does not find half a
// picture under the final name.
bool SavePngWhole(const fs::path& path, const Image& image, std::string* error) {
    // The temporary lies in the same folder, as a rename may fail across file systems. For
    // "out/a.png" it is "out/.a.png.partial".
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".partial");
    if (!SavePng(temp.string(), image, error)) return false;
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        // Removes the finished temporary that could not be renamed. This reuses ec, so the result
        // of the removal is ignored.
        fs::remove(temp, ec);
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Small parsers

bool ParseSize(const std::string& text, int* width, int* height) {
    // The extra %c catches trailing text: "640x360" fills two fields and passes, "640x360p" fills
    // three and is refused. The outputs are written on success alone.
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return false;
    *width = w;
    *height = h;
    return true;
}

// Reads "0.2..0.8" as a start and an end, which may also fall. The first pair of dots splits the
// text, so "1...5" means 1 to .5.
bool ParseRamp(const std::string& value, float* from, float* to) {
    const std::size_t dots = value.find("..");
    if (dots == std::string::npos || dots == 0) return false;
    const std::string a = value.substr(0, dots), b = value.substr(dots + 2);
    char* end = nullptr;
    const float x = std::strtof(a.c_str(), &end);
    // Each half must be a finite number from start to end, so leftover text, "inf" and "nan" are
    // refused.
    if (*end != '\0' || !std::isfinite(x)) return false;
    const float y = std::strtof(b.c_str(), &end);
    // An empty half would leave end at the terminator and pass as 0, hence the separate test. The
    // left half was already tested through dots == 0.
    if (b.empty() || *end != '\0' || !std::isfinite(y)) return false;
    *from = x;
    *to = y;
    return true;
}

// Reads "red..blue@30" as the first value, the second value and the frame number. Nothing is
// written unless all three parts are valid.
bool ParseSwitch(const std::string& value, std::string* first, std::string* second, int* frame) {
    // The last @ is used, so the values may contain one themselves.
    const std::size_t at = value.rfind('@');
    if (at == std::string::npos || at + 1 >= value.size()) return false;
    const std::string digits = value.substr(at + 1);
    // Nine digits at most keep the number within an int, so atoi cannot overflow. A sign or a
    // space is refused as well.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string pair = value.substr(0, at);
    const std::size_t dots = pair.find("..");
    if (dots == std::string::npos || dots == 0 || dots + 2 >= pair.size()) return false;
    *first = pair.substr(0, dots);
    *second = pair.substr(dots + 2);
    *frame = std::atoi(digits.c_str());
    return true;
}

bool ParseAssignment(const std::string& text, Assignment* a) {
    // Splits at the first equals sign, so "title=a=b" gives the value "a=b". An empty name is
    // refused, an empty value is allowed.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    a->name = text.substr(0, eq);
    a->value = text.substr(eq + 1);
    return true;
}

// Returns at least one item, even for empty text, and keeps empty items: "a,,b" gives three.
// ParseInputTextureOption relies on this when it takes the first and last part without a size
// check.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return items;
        start = at + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// The input texture's options

namespace {
// Names in these tables must be lower case with dashes and without the GL prefix, because Lookup
// compares them with text that GLSpelling has put in that form.
struct GLName {
    const char* name;
    GLenum value;
};
const GLName kWraps[] = {{"repeat", GL_REPEAT},
                         {"clamp-to-edge", GL_CLAMP_TO_EDGE},
                         {"mirrored-repeat", GL_MIRRORED_REPEAT},
                         {"clamp-to-border", GL_CLAMP_TO_BORDER}};
const GLName kMinFilters[] = {{"nearest", GL_NEAREST},
                              {"linear", GL_LINEAR},
                              {"nearest-mipmap-nearest", GL_NEAREST_MIPMAP_NEAREST},
                              {"linear-mipmap-nearest", GL_LINEAR_MIPMAP_NEAREST},
                              {"nearest-mipmap-linear", GL_NEAREST_MIPMAP_LINEAR},
                              {"linear-mipmap-linear", GL_LINEAR_MIPMAP_LINEAR}};
const GLName kFormats[] = {{"rgba8", GL_RGBA8},     {"srgb8-alpha8", GL_SRGB8_ALPHA8}, {"rgba16", GL_RGBA16},
                           {"rgba16f", GL_RGBA16F}, {"rgba32f", GL_RGBA32F},           {"rgb10-a2", GL_RGB10_A2}};

// "GL_CLAMP_TO_EDGE" and "clamp-to-edge" alike.
std::string GLSpelling(std::string text) {
    // The cast to unsigned char is required, since tolower is undefined for negative char values.
    // The prefix is removed afterwards, when "GL_" has already become "gl-".
    for (char& c : text) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.compare(0, 3, "gl-") == 0) text.erase(0, 3);
    return text;
}

// Leaves value untouched when nothing matches. The table size is deduced, so a new entry needs no
// other change.
template <std::size_t N>
bool Lookup(const GLName (&table)[N], const std::string& text, GLenum* value) {
    const std::string wanted = GLSpelling(text);
    for (const GLName& n : table)
        if (wanted == n.name) {
            *value = n.value;
            return true;
        }
    return false;
}

// Builds the list for the messages from the table Lookup searches, so the help cannot name a
// spelling that is refused.
template <std::size_t N>
std::string Names(const GLName (&table)[N]) {
    std::string out;
    for (const GLName& n : table) out += (out.empty() ? "" : ", ") + std::string(n.name);
    return out;
}
}  // namespace

// The range stated for the maximum level is repeated in ParseInputTextureOption, so the two must
// change together. An unknown option gives an empty string.
std::string InputTextureOptionExpects(const std::string& option) {
    if (option == "--input-wrap") return "expected a wrap mode for both axes or S,T: " + Names(kWraps);
    if (option == "--input-filter")
        return "expected a minifying filter, or MIN,MAG: " + Names(kMinFilters) + " (MAG: nearest or linear)";
    if (option == "--input-max-level") return "expected a whole number from 0 to 1000";
    if (option == "--input-format") return "expected an internal format: " + Names(kFormats);
    return std::string();
}

bool ParseInputTextureOption(const std::string& option, const std::string& value, InputTextureOptions* o) {
    const std::vector<std::string> parts = Split(value, ',');
    if (option == "--input-wrap") {
        GLenum s = 0, t = 0;
        // With a single value the first and last part are the same item, so it sets both axes.
        // "repeat,clamp-to-edge" sets S to repeat and T to clamp. Both are looked up before either
        // is stored.
        if (parts.size() > 2 || !Lookup(kWraps, parts[0], &s) || !Lookup(kWraps, parts.back(), &t)) return false;
        o->wrapS = s;
        o->wrapT = t;
        return true;
    }
    if (option == "--input-filter") {
        GLenum min = 0, mag = 0;
        if (parts.size() > 2 || !Lookup(kMinFilters, parts[0], &min)) return false;
        // One value names both; a mipmapped one magnifies with its own kind of filter.
        const bool nearest = min == GL_NEAREST || min == GL_NEAREST_MIPMAP_NEAREST || min == GL_NEAREST_MIPMAP_LINEAR;
        mag = nearest ? GL_NEAREST : GL_LINEAR;
        // The second value is looked up in the minifying table, so mipmapped filters must be
        // refused here: GL magnifies with nearest or linear alone.
        if (parts.size() == 2 && (!Lookup(kMinFilters, parts[1], &mag) || (mag != GL_NEAREST && mag != GL_LINEAR)))
            return false;
        o->minFilter = min;
        o->magFilter = mag;
        return true;
    }
    if (option == "--input-max-level") {
        char* end = nullptr;
        // A number too large for long comes back as the largest long and fails the upper limit.
        const long level = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || level < 0 || level > 1000) return false;
        o->maxLevel = static_cast<GLint>(level);
        return true;
    }
    // The list check refuses a comma. internalFormat is written just when the name is found.
    if (option == "--input-format") return parts.size() == 1 && Lookup(kFormats, value, &o->internalFormat);
    return false;
}

int NextPowerOfTwo(int v) {
    // Returns v itself when it is a power of two: 512 stays 512, 640 becomes 1024, and zero or
    // less gives 1. Growth stops at 2^30, because one more shift would not fit in an int.
    int p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

}  // namespace fxhost
