// The toolpath window: what the program in the editor will cut, drawn beside
// its text and following it both ways.
#pragma once

#include "editor/edit_observer.h"
#include "view/liveplot.h"
#include "view/raster.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>

class Edit;
class wxChoice;
class wxSpinCtrl;
class wxStaticText;
class wxButton;

// What the window keeps between runs (the caller stores it).
struct ToolpathSettings {
    wxRect rect;                // empty: placed by the window manager
    int rapidRate = 5000;       // mm/min the time estimate gives rapids
};

class ToolpathCanvas;

class ToolpathFrame : public wxFrame, private EditObserver
{
public:
    // save is called with the settings as they stand when the window closes.
    ToolpathFrame(wxWindow* parent, Edit* edit, const ToolpathSettings& settings,
                  std::function<void(const ToolpathSettings&)> save);
    ~ToolpathFrame() override;

    // For tests and the bench: the store, the camera, what the picture
    // holds and whether the whole text is drawn.
    const view::PlotStore& Store() const { return m_plot->Store(); }
    const view::Camera& Camera() const { return m_camera; }
    bool Finished() const { return m_plot->Finished(); }
    // Lines lit in the picture: [first, end).
    std::int64_t LitFirst() const { return m_litFirst; }
    std::int64_t LitEnd() const { return m_litEnd; }
    std::int64_t LitMoves() const { return m_litMoves; }
    wxString StatusText() const;
    // The picture as last put on the screen (the lit lines over the path).
    const view::Picture& Shown() const { return m_shown; }
    wxWindow* Canvas() const;
    // Redraws now (the picture then matches the store).
    void DrawNow();
    // Times of the last redraws of the whole picture, in milliseconds.
    double LastDrawMs() const { return m_lastDrawMs; }
    std::uint64_t Draws() const { return m_draws; }
    // Whether the picture shown is the last full one moved and scaled to a
    // pan or zoom, drawn in full once the mouse rests.
    bool Coarse() const { return m_coarse; }
    // Pan and zoom move the last picture at once when drawing it all took
    // longer than this (tests make it 0 to see that path on small programs).
    double m_moveOverMs = 12;
    void SetProjection(view::Projection p);
    void Fit();
    // Jumps the editor to the first marked line after its caret (from the
    // start when none follows); false when no line is marked.
    bool NextMark();

private:
    friend class ToolpathCanvas;
    // EditObserver
    void TextReplaced() override;
    void LinesChanged(int first, int removed, int added) override;
    void CaretMoved() override;

    void OnPump();
    void OnTimer(wxTimerEvent& event);
    void OnRest(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnEditDestroyed(wxWindowDestroyEvent& event);
    void OnProjection(wxCommandEvent& event);
    void UpdateStatus();
    long RedrawPace() const;
    // Pans by whole pixels, drawing only what comes into the picture.
    void PanBy(int dx, int dy);
    // The camera moved from before by a pan or zoom: the last full picture
    // moved to it when drawing anew would be slow, else drawn anew.
    void ViewMoved(const view::Camera& before);
    // The base picture drawn again, then the lit lines over it.
    void Redraw();
    void Relight(bool follow);
    void Clicked(double x, double y);

    Edit* m_edit;
    std::function<void(const ToolpathSettings&)> m_save;
    class EditorText;
    std::unique_ptr<EditorText> m_text;
    std::unique_ptr<view::LivePlot> m_plot;
    std::atomic<bool> m_pumpQueued{false};

    view::Camera m_camera;
    view::Colours m_colours;
    view::Picture m_base, m_shown;
    bool m_baseStale = true;
    // Where the base picture no longer shows the store (an edit's moves, old
    // and new), while the rest of it does.
    view::Area m_dirty;
    void Dirty(std::int64_t first, std::int64_t end);
    // The base picture holds the moves of the lines before m_drawnEnd; the
    // moves from m_appendFrom on (-1: none) came since, after all it holds,
    // and are drawn over it.
    std::int64_t m_drawnEnd = 0, m_appendFrom = -1;
    std::int64_t StoreEnd() const;
    void DrawAppended();
    // The last full picture and its camera while the base is that picture
    // moved (m_coarse).
    view::Picture m_exact;
    view::Camera m_exactCamera;
    bool m_coarse = false;
    double m_fullDrawMs = 0;
    bool m_userMoved = false;  // panned or zoomed since the program came: no fitting then
    std::int64_t m_litFirst = 0, m_litEnd = 0, m_litMoves = 0;
    wxRect m_litRect;  // where the lit lines lie on the picture shown
    double m_lastDrawMs = 0;
    std::uint64_t m_draws = 0;
    wxLongLong m_lastDrawAt = 0;

    ToolpathCanvas* m_canvas;
    wxChoice* m_projection;
    wxSpinCtrl* m_rapid;
    wxStaticText* m_marks;
    wxButton* m_nextMark;
    wxTimer m_timer;
    wxTimer m_rest;  // draws a moved picture in full once the mouse rests

    wxDECLARE_EVENT_TABLE();
};
