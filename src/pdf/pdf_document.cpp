// Pages to PDF through cairo, in a monospaced font found by fontconfig.
#include <array>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <stdexcept>
#include <utility>

#include "console/cp437.h"
#include "pdf/pdf.h"

namespace pdf {

namespace {

// DejaVu Sans Mono has every glyph of the PC character set: the box and block
// graphics, the arrows and card suits of codes 1..31, the accented letters.
constexpr const char* kFontName = "DejaVu Sans Mono";
constexpr double kPointsPerInch = 72.0;
constexpr double kLinePitch = kPointsPerInch / kLinesPerInch;
constexpr double kUnit = kPointsPerInch / kUnitsPerInch;  // points per unit
// The baseline below the top of its line: the font's ascent at this size,
// so a line's box graphics meet those of the lines above and below.
constexpr double kBaseline = 9.0;

// The glyph's Unicode character for each PC code as the printer sets it:
// a blank is a blank, whatever the screen shows for it.
char32_t printedCharacter(int code) {
    return code == 0 || code == 255 ? U' ' : console::cp437ToUnicode(static_cast<std::uint8_t>(code));
}

FontError fontError(const std::string& what) {
    return FontError("finding the font: " + std::string(kFontName) + ": " + what +
                              " (install fonts-dejavu-core)");
}

// The font file itself, checked to hold every printable PC glyph: fontconfig
// would otherwise hand over a look-alike without the box graphics.
FcPattern* findFont() {
    if (!FcInit()) throw fontError("fontconfig does not start");
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(kFontName));
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, wanted, &result);
    FcPatternDestroy(wanted);
    if (!found) throw fontError("not installed");
    FcCharSet* characters = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetString(found, FC_FAMILY, 0, &family) != FcResultMatch ||
        std::string(reinterpret_cast<const char*>(family)) != kFontName ||
        FcPatternGetCharSet(found, FC_CHARSET, 0, &characters) != FcResultMatch) {
        FcPatternDestroy(found);
        throw fontError("not installed");
    }
    for (int code = 32; code < 256; ++code) {
        if (!FcCharSetHasChar(characters, printedCharacter(code))) {
            FcPatternDestroy(found);
            throw fontError("has no glyph for PC character " + std::to_string(code));
        }
    }
    return found;
}

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PdfSink*>(closure);
    return (*sink)(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

struct PdfDocument::Impl {
    PdfSink sink;
    PageGeometry geometry;
    FcPattern* pattern = nullptr;
    cairo_font_face_t* face = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_scaled_font_t* fonts[2] = {nullptr, nullptr};  // pica, condensed
    std::array<unsigned long, 256> glyphIndex{};
    std::array<std::string, 256> utf8;
    unsigned long blankIndex = 0;
    bool finished = false;

    // Buffers of the run being built, kept across runs.
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    std::string text;

    ~Impl() {
        for (cairo_scaled_font_t* f : fonts) {
            if (f) cairo_scaled_font_destroy(f);
        }
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        if (face) cairo_font_face_destroy(face);
        if (pattern) FcPatternDestroy(pattern);
    }

    // A font whose advance is exactly the pitch. Condensed print narrows the
    // characters, as the printer does, and lowers them a quarter: text tools
    // read a gap under about 0.4 of the font's height as no gap at all, and a
    // blank at 17 per inch must stay a blank.
    cairo_scaled_font_t* scaledFont(int pitch, double advancePerEm, cairo_font_options_t* options) {
        const double size = pitch == kCondensedPitch ? kLinePitch * 0.75 : kLinePitch;
        cairo_matrix_t fontMatrix, identity;
        cairo_matrix_init_scale(&fontMatrix, pitch * kUnit / advancePerEm, size);
        cairo_matrix_init_identity(&identity);
        return cairo_scaled_font_create(face, &fontMatrix, &identity, options);
    }

    void loadFont() {
        pattern = findFont();
        face = cairo_ft_font_face_create_for_pattern(pattern);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        // The advance of the monospaced font per unit of size.
        cairo_matrix_t unit, identity;
        cairo_matrix_init_scale(&unit, 1000, 1000);
        cairo_matrix_init_identity(&identity);
        cairo_scaled_font_t* probe = cairo_scaled_font_create(face, &unit, &identity, options);
        cairo_text_extents_t extents;
        cairo_scaled_font_text_extents(probe, "M", &extents);
        const double advancePerEm = extents.x_advance / 1000;
        for (int code = 0; code < 256; ++code) {
            console::appendUtf8(utf8[code], printedCharacter(code));
            cairo_glyph_t* found = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(probe, 0, 0, utf8[code].data(),
                                                 static_cast<int>(utf8[code].size()), &found,
                                                 &count, nullptr, nullptr, nullptr) ==
                    CAIRO_STATUS_SUCCESS &&
                count == 1) {
                glyphIndex[code] = found[0].index;
            }
            cairo_glyph_free(found);
        }
        blankIndex = glyphIndex[' '];
        cairo_scaled_font_destroy(probe);
        fonts[0] = scaledFont(kPicaPitch, advancePerEm, options);
        fonts[1] = scaledFont(kCondensedPitch, advancePerEm, options);
        cairo_font_options_destroy(options);
        if (!(advancePerEm > 0) || cairo_scaled_font_status(fonts[0]) != CAIRO_STATUS_SUCCESS ||
            cairo_scaled_font_status(fonts[1]) != CAIRO_STATUS_SUCCESS)
            throw fontError("cannot be loaded");
    }

    void add(std::uint8_t code, double x, double y) {
        const int byte = static_cast<int>(text.size());
        text += utf8[code];
        glyphs.push_back({glyphIndex[code], x, y});
        clusters.push_back({static_cast<int>(text.size()) - byte, 1});
    }

    void flush(bool condensed) {
        if (glyphs.empty()) return;
        cairo_set_scaled_font(cr, fonts[condensed ? 1 : 0]);
        cairo_show_text_glyphs(cr, text.data(), static_cast<int>(text.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(),
                               static_cast<int>(clusters.size()), cairo_text_cluster_flags_t{});
        glyphs.clear();
        clusters.clear();
        text.clear();
    }

    // The strikes of a line at one pitch go out as one run of text, the
    // blanks between them included, so text tools read the line back whole
    // (and cairo writes fewer, longer runs); a strike that goes back over the
    // line starts a run of its own.
    void draw(const Page& page) {
        const Strike* previous = nullptr;
        for (const Strike& s : page.strikes) {
            const int pitch = s.condensed ? kCondensedPitch : kPicaPitch;
            const double y = geometry.top + s.line * kLinePitch + kBaseline;
            bool joins = previous && previous->line == s.line && previous->condensed == s.condensed &&
                         s.x > previous->x && (s.x - previous->x) % pitch == 0;
            if (!joins) {
                flush(previous && previous->condensed);
            } else {
                for (int x = previous->x + pitch; x < s.x; x += pitch) add(' ', geometry.left + x * kUnit, y);
            }
            add(s.code, geometry.left + s.x * kUnit, y);
            previous = &s;
        }
        flush(previous && previous->condensed);
    }
};

PdfDocument::PdfDocument(Paper paper, PdfSink sink) : impl_(std::make_unique<Impl>()) {
    impl_->sink = std::move(sink);
    impl_->geometry = pageGeometry(paper);
    impl_->loadFont();
    impl_->surface = cairo_pdf_surface_create_for_stream(writeToSink, &impl_->sink,
                                                         impl_->geometry.width, impl_->geometry.height);
    cairo_pdf_surface_set_metadata(impl_->surface, CAIRO_PDF_METADATA_CREATOR, "rolvex-pdf");
    impl_->cr = cairo_create(impl_->surface);
    cairo_set_source_rgb(impl_->cr, 0, 0, 0);
}

PdfDocument::~PdfDocument() {
    impl_.reset();
    // The program makes one document: with it go cairo's font caches and
    // fontconfig's configuration, so that nothing is left allocated at exit.
    cairo_debug_reset_static_data();
    FcFini();
}

void PdfDocument::addPage(const Page& page) {
    impl_->draw(page);
    cairo_show_page(impl_->cr);
}

std::string PdfDocument::finish() {
    if (impl_->finished) return "";
    impl_->finished = true;
    cairo_surface_finish(impl_->surface);
    cairo_status_t status = cairo_surface_status(impl_->surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_status(impl_->cr);
    return status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status);
}

}  // namespace pdf
