// fxhost sheet: a labelled grid of one row per value of a parameter.
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/FrameSource.h"

namespace fxhost {

namespace {

// The row labels a parameter offers when none are asked for: every option, or five steps.
std::vector<std::string> DefaultRows(const ParamInfo& p) {
    // Options come back in the plugin's own order, and CheckRowValue accepts these labels as they
    // are.
    if (p.IsOption()) return p.elementNames;
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return {"off", "on"};
    std::vector<std::string> rows;
    // Both ends are included. A range of 0 to 1 gives 0, 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < 5; ++i) rows.push_back(Num(p.min + (p.max - p.min) * i / 4.0f));
    return rows;
}

// Checks a row value without an instance: an option label or option value, or a number in range.
bool CheckRowValue(const ParamInfo& p, const std::string& value, std::string* why) {
    // Stores a reason in why just when it returns false.
    char* end = nullptr;
    const float v = std::strtof(value.c_str(), &end);
    // strtof must have used the whole text, so "0.5x" is not a number. Empty text leaves end at
    // the terminator too and has to be ruled out separately.
    const bool number = !value.empty() && *end == '\0' && std::isfinite(v);
    if (p.IsOption()) {
        // A label matches in any letter case, and a number matches an element's value. With
        // options Add=0 and Screen=1, both "screen" and "1" are accepted.
        for (std::size_t e = 0; e < p.elementNames.size(); ++e) {
            std::string a = p.elementNames[e], b = value;
            std::transform(a.begin(), a.end(), a.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::transform(b.begin(), b.end(), b.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (a == b || (number && p.elementValues[e] == v)) return true;
        }
        std::string labels;
        for (const std::string& l : p.elementNames) labels += (labels.empty() ? "" : ", ") + l;
        *why = p.name + " has no option \"" + value + "\" (options: " + labels + ")";
        return false;
    }
    // Text and switches pass unchecked here. RenderClip resolves and applies the value before its
    // first frame and reports what it cannot use.
    if (p.IsText()) return true;
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return true;
    // The ends are sorted because a parameter may declare its range from high to low.
    const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
    if (!number || v < lo || v > hi) {
        *why = p.name + " takes a number from " + Num(lo) + " to " + Num(hi) + ", not \"" + value + "\"";
        return false;
    }
    return true;
}

}  // namespace

// Renders the whole clip once per row through RenderClip, keeps just the picked frames in memory,
// then lays them out as one image. The first row that does not end in Ok stops the sheet, and no
// file is written.
Outcome RenderSheet(const SheetOptions& s, std::ostream& out, std::ostream& err) {
    const auto bad = [&](const std::string& why) {
        err << "fxhost: " << TerminalSafe(why) << "\n";
        return Outcome::BadArgument;
    };
    // Refused here because the column count is taken from it, and the layout needs at least one
    // column.
    if (s.moments <= 0) return bad("--moments: expected a positive whole number");
    // The parameter table first, so a wrong name or value costs no rendering.
    ParamInfo param;
    {
        // The inner scope closes this plugin before the first RenderClip opens it again.
        LoadedPlugin p;
        std::string error;
        if (!p.Open(s.render.plugin, &error)) {
            p.Close();
            err << "fxhost: " << TerminalSafe(error) << "\n";
            return Outcome::Failed;
        }
        const ParamInfo* found = FFGLHost::FindParameter(p.params, s.parameter);
        // found points into p.params, so the record is copied before Close. After that the pointer
        // is just tested for null.
        if (found) param = *found;
        p.Close();
        if (!found) return bad("--param " + s.parameter + ": no parameter of that name (fxhost info lists them)");
    }
    const std::vector<std::string> rows = s.values.empty() ? DefaultRows(param) : s.values;
    // All rows are checked before the first is rendered, so a bad last value does not waste the
    // earlier ones.
    for (const std::string& v : rows) {
        std::string why;
        if (!CheckRowValue(param, v, &why)) return bad("--values " + v + ": " + why);
    }
    int frames = s.render.frames;
    // The frame count has to be known here to choose the picks. The source is opened at a small
    // size because just its length is read.
    if (frames <= 0) {
        std::string error;
        std::unique_ptr<FrameSource> source = FrameSource::Open(s.render.input, 64, 36, &error);
        if (!source) {
            err << "fxhost: " << TerminalSafe(error) << "\n";
            return Outcome::Failed;
        }
        frames = source->Length() > 0 ? source->Length() : 60;
    }
    // A clip shorter than the number of moments gets one column per frame, so none repeats.
    const int columns = std::min(s.moments, frames);
    std::vector<int> picks;
    // Spreads the columns from first to last frame: four columns of 60 frames give 0, 20, 39 and
    // 59. A single column takes the last frame, unlike the contact strip, which takes the first.
    for (int i = 0; i < columns; ++i)
        picks.push_back(columns == 1 ? frames - 1
                                     : static_cast<int>(std::lround(double(i) * (frames - 1) / (columns - 1))));

    // Sized in full up front, because each row's sink writes to its own entry by index.
    std::vector<std::vector<Image>> cells(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        RenderOptions o = s.render;
        // A positive count makes RenderClip loop a short source and stop at exactly this number,
        // so rows cannot differ in length.
        o.frames = frames;
        // With no folder and no strip path RenderClip writes no files, and the frames reach the
        // sheet through the sink alone.
        o.outDir.clear();
        o.contactStrip.clear();
        o.sets.push_back({param.name, rows[r]});
        o.sinkFrames = picks;
        // The row number is captured by value and cells by reference. RenderClip calls the sink in
        // frame order before it returns, so the images land in column order.
        o.frameSink = [&cells, r](int, const Image& frame) { cells[r].push_back(frame); };
        // Takes the summary line RenderClip prints on success. Errors still go to the real err.
        std::ostringstream quiet;
        const Outcome outcome = RenderClip(o, quiet, err);
        if (outcome != Outcome::Ok) return outcome;
        // The layout below indexes cells by row and column, so a short row must stop here.
        if (cells[r].size() != picks.size()) {
            err << "fxhost: row " << rows[r] << " rendered " << cells[r].size() << " of " << picks.size()
                << " moments\n";
            return Outcome::Failed;
        }
    }

    // Labels on the left and across the top, cells on a dark ground so transparency reads as dark.
    const int cellW = cells[0][0].width, cellH = cells[0][0].height;
    // From 120 pixels of cell height the text and its margins double.
    const int scale = cellH >= 120 ? 2 : 1, pad = 4 * scale, gap = 2;
    std::vector<std::string> columnLabels;
    for (int f : picks) columnLabels.push_back("frame " + std::to_string(f));
    // The left column must fit the longest row label and also the parameter name, which stands in
    // the top left corner.
    int labelW = TextWidth(param.name, scale);
    for (const std::string& l : rows) labelW = std::max(labelW, TextWidth(l, scale));
    labelW += 2 * pad;
    const int headerH = TextHeight(scale) + 2 * pad;
    // Gaps lie between cells and not outside them, hence one fewer than the columns. A label width
    // of 100 with four 160-pixel cells gives 100 + 640 + 6 = 746.
    const int width = labelW + columns * cellW + (columns - 1) * gap;
    const int height = headerH + static_cast<int>(rows.size()) * cellH + (static_cast<int>(rows.size()) - 1) * gap;
    Image sheet = SolidImage(width, height, 24, 24, 24);
    DrawText(sheet, pad, pad, param.name, scale, 235);
    for (int c = 0; c < columns; ++c)
        DrawText(sheet, labelW + c * (cellW + gap) + pad, pad, columnLabels[c], scale, 170);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int y = headerH + static_cast<int>(r) * (cellH + gap);
        DrawText(sheet, pad, y + pad, rows[r], scale, 235);
        for (int c = 0; c < columns; ++c) {
            // Must use the same step as the column labels above, cell width plus gap, or labels
            // and cells drift apart.
            const int x = labelW + c * (cellW + gap);
            // A slightly lighter patch goes under each cell first, so a transparent frame still
            // stands out from the gaps.
            Composite(sheet, SolidImage(cellW, cellH, 40, 40, 44), x, y);
            Composite(sheet, cells[r][static_cast<std::size_t>(c)], x, y);
        }
    }
    std::string error;
    if (!SavePngWhole(s.out, sheet, &error)) {
        err << "fxhost: " << TerminalSafe(error) << "\n";
        return Outcome::Failed;
    }
    out << "sheet: " << rows.size() << " rows x " << columns << " columns of " << cellW << "x" << cellH << " into "
        << s.out << "\n";
    return Outcome::Ok;
}

}  // namespace fxhost
