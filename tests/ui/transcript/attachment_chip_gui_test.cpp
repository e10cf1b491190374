// Attachment chips on a real window: sizes, tooltips, the remove and open clicks, hover
// state, and what the chips paint (thumbnail, badge, remove button).
#include "app/themes.h"
#include "ui/transcript/attachment_chip.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/tooltip.h>

#include <string>
#include <vector>

namespace {

// Clicks on a chip queue their callbacks, so a test has to run the event loop before it can see
// their effect. One pass may queue further events or leave a destroyed window waiting for
// deletion, hence five rounds.
void Pump() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

wxImage Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    wxImage img(w, h);
    img.SetRGB(wxRect(0, 0, w, h), r, g, b);
    return img;
}

// A window with one row of chips, plus a record of what their callbacks reported. The windows
// belong to the frame, which deletes them, so the members are plain pointers. The callbacks
// capture this object, so it must outlive each event still in the queue.
struct ChipRow {
    ChipRow() {
        frame = new wxFrame(nullptr, wxID_ANY, "chips", wxPoint(40, 40), wxSize(420, 140));
        row = new wxPanel(frame);
        row->SetBackgroundColour(theme.input_bg);
        sizer = new wxBoxSizer(wxHORIZONTAL);
        row->SetSizer(sizer);
        auto* outer = new wxBoxSizer(wxVERTICAL);
        outer->Add(row, 1, wxEXPAND);
        frame->SetSizer(outer);
    }
    ~ChipRow() {
        // Destroy() on a top-level window only schedules the deletion. Pumping here lets queued
        // callbacks run while the vectors they write to still exist.
        frame->Destroy();
        Pump();
    }
    // The index given here is the one the callbacks report back, whatever the chip's place in the
    // row. With withOpen false the chip gets an empty std::function, the case of a chip that
    // cannot be opened.
    AttachmentChip* Add(size_t index, AttachmentChipInfo info, bool withOpen = true) {
        auto* chip = new AttachmentChip(
            row, index, std::move(info), theme, [this](size_t i) { removed.push_back(i); },
            withOpen ? std::function<void(size_t)>([this](size_t i) { opened.push_back(i); })
                     : std::function<void(size_t)>());
        sizer->Add(chip, 0, wxALL, 6);
        return chip;
    }
    void Show() {
        frame->Show();
        // The sizer must have run before a test reads GetSize(); until then a chip need not have
        // its final size.
        frame->Layout();
        Pump();
    }
    ThemeData theme = BuildDarkTheme();
    wxFrame* frame = nullptr;
    wxPanel* row = nullptr;
    wxBoxSizer* sizer = nullptr;
    std::vector<size_t> removed;
    std::vector<size_t> opened;
};

// Runs the handler synchronously, without a real pointer, so whatever has changed on return was
// changed inside the handler itself. The position is relative to the chip; enter and leave events
// can use the default.
void Send(wxWindow* w, wxEventType type, wxPoint at = wxPoint(1, 1)) {
    wxMouseEvent e(type);
    e.SetEventObject(w);
    e.SetPosition(at);
    w->GetEventHandler()->ProcessEvent(e);
}

// Paints into a bitmap of the chip's minimum size instead of reading the screen, so other windows
// and the real pointer cannot disturb the pixels. The hover state is the one the last sent event
// left.
wxImage Render(AttachmentChip* chip) {
    const wxSize size = chip->GetMinSize();
    wxBitmap bmp(size.x, size.y, 24);
    {
        // The inner block ends the DC's life, which releases the bitmap before it is converted.
        wxMemoryDC dc(bmp);
        chip->PaintTo(dc);
    }
    return bmp.ConvertToImage();
}

wxColour Pixel(const wxImage& img, int x, int y) {
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

// Sum of the three channel differences, from 0 to 765. The limit of 12 used below forgives
// rounding and blending: (4, 4, 250) against (0, 0, 255) gives 13 and already fails.
int Distance(const wxColour& a, const wxColour& b) {
    return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
}

AttachmentChipInfo ImageInfo(wxImage thumb) {
    AttachmentChipInfo info;
    info.isImage = true;
    info.name = "holiday.png";
    // One and a half KB, which the tooltip rounds up to "2 KB".
    info.sizeBytes = 1536;
    info.thumbnail = std::move(thumb);
    return info;
}

AttachmentChipInfo FileInfo() {
    AttachmentChipInfo info;
    info.name = "report.final.docx";
    info.detail = "Word document";
    // Exactly 1024 * 1024 bytes, shown as "1.0 MB".
    info.sizeBytes = 1048576;
    return info;
}

} // namespace

TEST(AttachmentChipGui, SizesTooltipsAndOpenable) {
    ChipRow r;
    // Twice as wide as high, while the chip is square: the size check below shows that the
    // picture's shape does not affect the chip.
    AttachmentChip* image = r.Add(0, ImageInfo(Solid(1000, 500, 0, 0, 255)));
    AttachmentChip* file = r.Add(1, FileInfo());
    AttachmentChip* broken = r.Add(2, ImageInfo(wxImage()));                     // no thumbnail
    AttachmentChip* closed = r.Add(3, ImageInfo(Solid(8, 8, 0, 255, 0)), false); // no open callback
    r.Show();

    EXPECT_EQ(image->GetSize(), image->FromDIP(wxSize(72, 72)));
    EXPECT_EQ(file->GetSize(), file->FromDIP(wxSize(208, 72)));
    EXPECT_EQ(broken->GetSize(), broken->FromDIP(wxSize(72, 72)));
    // Equal minimum and maximum sizes keep a sizer from stretching or squeezing the chip.
    EXPECT_EQ(image->GetMaxSize(), image->GetMinSize());
    // Opening needs both a usable thumbnail and a callback. Each of the three other chips lacks at
    // least one of them.
    EXPECT_TRUE(image->IsOpenable());
    EXPECT_FALSE(file->IsOpenable());
    EXPECT_FALSE(broken->IsOpenable());
    EXPECT_FALSE(closed->IsOpenable());

    auto tip = [](wxWindow* w) { return std::string(w->GetToolTipText().utf8_str()); };
    // The tooltip offers a click to view only on a chip that can be opened; the other two mention
    // removal alone.
    EXPECT_EQ(tip(image), "holiday.png\n2 KB\nClick to view  \xC2\xB7  \xC3\x97 to remove");
    EXPECT_EQ(tip(file), "report.final.docx\nWord document  \xC2\xB7  1.0 MB\nClick \xC3\x97 to remove");
    EXPECT_EQ(tip(broken), "holiday.png\n2 KB\nClick \xC3\x97 to remove");

    const wxRect x = file->RemoveButtonRect();
    const int rr = file->FromDIP(9);
    // At 100% scale rr is 9, so the rectangle starts at 208 - 18 - 6 = 184, 2 below the top, and
    // is 18 + 4 = 22 on each side. It ends 2 short of the chip's right edge.
    EXPECT_EQ(x, wxRect(file->FromDIP(208) - 2 * rr - file->FromDIP(6), file->FromDIP(2),
                        2 * rr + file->FromDIP(4), 2 * rr + file->FromDIP(4)));
}

TEST(AttachmentChipGui, ClicksRunAfterTheHandler) {
    ChipRow r;
    AttachmentChip* image = r.Add(0, ImageInfo(Solid(64, 64, 200, 10, 10)));
    AttachmentChip* file = r.Add(1, FileInfo());
    r.Show();

    // Elsewhere on a file chip: nothing.
    Send(file, wxEVT_LEFT_UP, wxPoint(30, 36));
    // Without this the checks would prove nothing, since a wrongly queued callback would still be
    // waiting.
    Pump();
    EXPECT_TRUE(r.removed.empty());
    EXPECT_TRUE(r.opened.empty());

    // On an image chip: the preview, deferred until the handler has returned.
    Send(image, wxEVT_ENTER_WINDOW);
    // The hover state has to be on first, or the check after the click would pass without the
    // click clearing it.
    ASSERT_TRUE(image->IsHovered());
    Send(image, wxEVT_LEFT_UP, wxPoint(20, 50));
    EXPECT_TRUE(r.opened.empty());
    EXPECT_FALSE(image->IsHovered());
    Pump();
    EXPECT_EQ(r.opened, std::vector<size_t>{0});

    // On the cross of either chip: removal, even when the chip is gone by the time it runs.
    const wxPoint cross = file->RemoveButtonRect().GetPosition() + wxPoint(4, 4);
    Send(file, wxEVT_LEFT_UP, cross);
    // A child window is deleted at once by Destroy(), so the queued removal runs with no chip
    // behind it. The pointer must not be used after this line.
    file->Destroy();
    Pump();
    EXPECT_EQ(r.removed, std::vector<size_t>{1});
    Send(image, wxEVT_LEFT_UP, image->RemoveButtonRect().GetPosition() + wxPoint(4, 4));
    Pump();
    // The image chip still reports 0 although its neighbour has gone.
    EXPECT_EQ(r.removed, (std::vector<size_t>{1, 0}));
    // The cross takes precedence: clicking it on an openable chip does not open the image as well.
    EXPECT_EQ(r.opened.size(), 1u);
}

TEST(AttachmentChipGui, PaintsThumbnailBadgeAndRemoveButton) {
    ChipRow r;
    AttachmentChip* image = r.Add(0, ImageInfo(Solid(1000, 500, 0, 0, 255)));
    AttachmentChip* file = r.Add(1, FileInfo());
    r.Show();

    // The thumbnail fills the chip above the name band; the corner shows the row behind it.
    const wxImage pic = Render(image);
    EXPECT_LT(Distance(Pixel(pic, 36, 30), wxColour(0, 0, 255)), 12);
    EXPECT_LT(Distance(Pixel(pic, 0, 0), r.theme.input_bg), 12);
    // The name band darkens the bottom of the thumbnail.
    const wxColour band = Pixel(pic, 3, pic.GetHeight() - 2);
    // The thumbnail is pure blue at 255, so a value under 120 means the band takes away more than
    // half of it.
    EXPECT_LT(band.Blue(), 120);

    // The badge in the chip accent, left of the name.
    const wxImage tile = Render(file);
    const int badgeX = file->FromDIP(10);
    // Centres the 34 unit badge in the height of 72: (72 - 34) / 2 = 19 at 100% scale. The sample
    // taken near its upper left corner is then (13, 24).
    const int badgeY = (file->FromDIP(72) - file->FromDIP(34)) / 2;
    EXPECT_LT(Distance(Pixel(tile, badgeX + 3, badgeY + 5), r.theme.attachment_accent), 12);
    const ChipColours colours = ComputeChipColours(r.theme);
    EXPECT_LT(Distance(Pixel(tile, file->FromDIP(150), file->FromDIP(66)), colours.fill), 12);

    // The remove button: half-transparent while the pointer is outside the chip, opaque
    // inside, the hover fill only over the button itself.
    const wxRect hit = file->RemoveButtonRect();
    // At 100% scale this is (184 + 11, 2 + 5) = (195, 7), 6 above the centre of a circle with
    // radius 9.
    const wxPoint inButton(hit.x + hit.width / 2,
                           hit.y + file->FromDIP(5)); // inside the circle, off the cross
    // Read from the tile rendered before any pointer event, so it holds the idle look.
    const wxColour outside = Pixel(tile, inButton.x, inButton.y);
    Send(file, wxEVT_ENTER_WINDOW);
    const wxColour inside = Pixel(Render(file), inButton.x, inButton.y);
    EXPECT_LT(Distance(inside, colours.removeFill), 12);
    EXPECT_GT(Distance(outside, colours.removeFill), 12);
    // The pointer goes to the centre of the button, but the pixel is still read above it, where
    // the cross does not cover the fill.
    Send(file, wxEVT_MOTION, hit.GetPosition() + wxPoint(hit.width / 2, hit.height / 2));
    EXPECT_TRUE(file->IsRemoveHovered());
    EXPECT_LT(Distance(Pixel(Render(file), inButton.x, inButton.y), colours.removeHoverFill), 12);
    Send(file, wxEVT_LEAVE_WINDOW);
    EXPECT_FALSE(file->IsHovered());
    EXPECT_FALSE(file->IsRemoveHovered());
    // Compared exactly, without tolerance: leaving the chip must bring back the same idle look.
    EXPECT_EQ(Pixel(Render(file), inButton.x, inButton.y), outside);

    // Another theme recolours the badge.
    const ThemeData light = BuildLightTheme();
    file->ApplyTheme(light);
    EXPECT_LT(Distance(Pixel(Render(file), badgeX + 3, badgeY + 5), light.attachment_accent), 12);
}

TEST(AttachmentChipGui, ADetailLineThatDoesNotFitIsElidedBeforeTheSize) {
    ChipRow r;
    AttachmentChipInfo info = FileInfo();
    info.detail = "Text file (workspace) kept beside the conversation for the tools";
    AttachmentChip* chip = r.Add(0, info);
    r.Show();

    // Nothing of the line reaches into the strip left of the chip's right edge.
    const wxImage tile = Render(chip);
    const ChipColours colours = ComputeChipColours(r.theme);
    const int w = tile.GetWidth(), h = tile.GetHeight();
    // For a width of 208 at 100% scale the strip is x 184 to 203. The rows start at half the
    // height, below the remove button, and the last 4 units are left out on both sides to avoid
    // the border.
    const int from = w - chip->FromDIP(24), to = w - chip->FromDIP(4);
    int inked = 0;
    for (int y = h / 2; y < h - chip->FromDIP(4); ++y)
        for (int x = from; x < to; ++x)
            inked += Distance(Pixel(tile, x, y), colours.fill) > 60 ? 1 : 0;
    EXPECT_EQ(inked, 0) << "the line runs out of the chip";

    // The size stays whole; the detail gives way, then the whole line.
    wxBitmap bmp(10, 10);
    wxMemoryDC dc(bmp);
    dc.SetFont(*wxNORMAL_FONT);
    const wxString full = FitChipDetailLine(dc, "CSV data", "12 KB", 1000);
    EXPECT_EQ(full, wxString::FromUTF8("CSV data  \xC2\xB7  12 KB"));
    // One pixel less than the full line needs, the smallest shortage that forces a cut.
    const int width = dc.GetTextExtent(full).GetWidth() - 1;
    const wxString cut = FitChipDetailLine(dc, "CSV data", "12 KB", width);
    // The ellipsis may be a single character or three dots; either way the separator and the whole
    // size must follow it.
    EXPECT_TRUE(cut.EndsWith(wxString::FromUTF8("\xE2\x80\xA6  \xC2\xB7  12 KB")) || cut.EndsWith(wxString::FromUTF8("...  \xC2\xB7  12 KB"))) << cut;
    EXPECT_LE(dc.GetTextExtent(cut).GetWidth(), width);
    // Room for the size alone, so no part of the line may push it over the limit.
    const wxString tiny = FitChipDetailLine(dc, "CSV data", "12 KB", dc.GetTextExtent("12 KB").GetWidth());
    EXPECT_LE(dc.GetTextExtent(tiny).GetWidth(), dc.GetTextExtent("12 KB").GetWidth());
    EXPECT_FALSE(tiny.Contains("CSV data"));
}
