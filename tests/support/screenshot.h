// A screenshot of the whole display (ImageMagick's import) for GUI tests, saved as
// <build>/screenshots/<name>.png so a person can look at what a user would see.
#pragma once

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace cw_test {

inline wxImage Screenshot(const std::string& name) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const wxString dir = wxString(CW_TEST_BINARY_DIR) + "/screenshots";
    wxFileName::Mkdir(dir, 0755, wxPATH_MKDIR_FULL);
    const wxString path = dir + "/" + name + ".png";
    // Written under a name of this process and then renamed: another run of the same test
    // (a second ctest in this build) never hands over a half-written picture.
    const wxString part = path + wxString::Format(".%lu.part.png", static_cast<unsigned long>(::getpid()));
    wxImage img;
    const std::string cmd = "import -window root '" + part.ToStdString() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0)
        img.LoadFile(part, wxBITMAP_TYPE_PNG);
    if (!wxRenameFile(part, path, true))
        wxRemoveFile(part);
    return img;
}

} // namespace cw_test
