// The link editor of the main window: the link frame Frame4 with the lists List2 (descriptions)
// and List3 (destinations), and the edit panel Frame6 on Picture3 in which a link is pointed at
// this computer. FillList lists a page's links with their saved destinations; SaveList stores
// the marks in FileInfos. Reads rows once into maps, so both take time linear in the links.
#pragma once

#include "links/links.h"
#include "outside/result.h"
#include "shell/shell.h"

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class QGroupBox;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;

namespace vt::links {

class LinesModel;

class LinkEditor : public QObject {
  public:
    // Builds Frame4 and places it in the main window through the shell.
    explicit LinkEditor(Shell& shell);

    // FillList: lists the links of a page text with the saved destinations of its FileInfos
    // rows; a negative fileId (no file selected) empties the lists. Fails with the engine's
    // error when the rows cannot be read (the lists then show the page's own addresses).
    [[nodiscard]] Status fillList(std::int64_t fileId, const std::string& pageText);
    // SaveList: stores the marked links of the listed page and deletes the rows of links that
    // are no longer marked. A failure before the first unmarked link ends the save and is
    // returned; later failures are ignored.
    [[nodiscard]] Status saveList();

    // The handlers of the link frame and the edit panel.
    void list2Click();
    void command21Click();
    void command22Click();
    void option1Click();
    void option2Click();
    void command7Click();
    void command20Click();
    void command13Click();
    void command14Click();

    // The link table of the last scan.
    const std::vector<Link>& links() const { return links_; }

  private:
    void build();
    void setOpenMode(bool open);
    // Shows or hides the edit panel; the lists it covers are out of the keyboard's reach while
    // it is shown.
    void showPanel(bool shown);
    int selectedLine() const;

    Shell& shell_;
    std::int64_t fileId_ = -1;
    std::vector<Link> links_;
    LinesModel* descriptions_ = nullptr;
    LinesModel* destinations_ = nullptr;
    QGroupBox* frame4_ = nullptr;
    QWidget* picture3_ = nullptr;
    QWidget* listsArea_ = nullptr; // the lists under the edit panel
    QListView* list2_ = nullptr;
    QListView* list3_ = nullptr;
    QLineEdit *text4_ = nullptr, *text12_ = nullptr, *text13_ = nullptr, *text14_ = nullptr;
    QLineEdit *text6_ = nullptr, *text7_ = nullptr, *text9_ = nullptr;
    QRadioButton *option1_ = nullptr, *option2_ = nullptr;
    QPushButton *command21_ = nullptr, *command22_ = nullptr;
};

} // namespace vt::links
