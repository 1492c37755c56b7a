#include <wx/wx.h>

class MainApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MainApp);
