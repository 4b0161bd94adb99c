// FillList and SaveList in the real main window on the real engine: 1,000 to 100,000 links
// with as many saved marks, and a 50 MB page. Every step reads the page's rows once, so the
// time grows linearly with the links.
#include "links/ui/lines_model.h"
#include "tests/files/window_fixture.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>

#include <benchmark/benchmark.h>

namespace {

std::string anchors(std::int64_t n) {
    std::string p = "<html><body>\n";
    for (std::int64_t i = 0; i < n; ++i)
        p += "<p><a href=\"/p" + std::to_string(i) + ".html\">Page " + std::to_string(i) +
             "</a></p>\n";
    return p + "</body></html>\n";
}

// A window with one page of n links added through the catalogue.
struct PageWindow {
    vt::test::Window w;
    std::int64_t fileId = -1;
    std::string page;
    vt::links::LinesModel* destinations = nullptr;

    explicit PageWindow(std::string text) : page(std::move(text)) {
        const QString p = w.file("page.html", QByteArray::fromStdString(page));
        w.dialogs->fileAnswers.push_back(
            vt::hosted::Dialogs::FileChoice{p.toStdString(), "page.html"});
        w.click("Command1");
        w.click("Command12");
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("Form3") && top->isVisible())
                top->findChild<QPushButton*>("Command1")->click();
        QCoreApplication::processEvents();
        fileId = std::stoll(w.rows("Select * from Main")[0].at("FileID"));
        destinations = static_cast<vt::links::LinesModel*>(w.control<QListView>("List3")->model());
    }
    void markAll(bool marked) {
        const auto& lines = destinations->lines();
        for (int i = 0; i < static_cast<int>(lines.size()); ++i)
            destinations->setLine(i, marked ? "http://MY_COMPUTER:80/x" + std::to_string(i)
                                            : "/p" + std::to_string(i) + ".html");
    }
    void save() { w.click("Command13"); }
};

void BM_FillListWithSavedMarks(benchmark::State& state) {
    PageWindow pw(anchors(state.range(0)));
    pw.markAll(true);
    pw.save();
    for (auto _ : state)
        pw.w.form->fillLinkList(pw.fileId, pw.page);
    if (pw.destinations->line(0).rfind("http://MY_COMPUTER", 0) != 0)
        state.SkipWithError("the saved marks were not shown");
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FillListWithSavedMarks)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Saving n new marks (rows added); the rows are removed again outside the timing.
void BM_SaveListAdd(benchmark::State& state) {
    PageWindow pw(anchors(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        pw.markAll(true);
        state.ResumeTiming();
        pw.save();
        state.PauseTiming();
        pw.markAll(false);
        pw.save();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SaveListAdd)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Saving n marks over n saved rows (every row edited).
void BM_SaveListEdit(benchmark::State& state) {
    PageWindow pw(anchors(state.range(0)));
    pw.markAll(true);
    pw.save();
    for (auto _ : state)
        pw.save();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SaveListEdit)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A 50 MB page with over 100,000 anchors: the longest moment the window is busy listing it.
void BM_FillList50MB(benchmark::State& state) {
    std::string page = "<html><body>\n";
    for (std::int64_t i = 0; page.size() < (50u << 20); ++i)
        page += "<div><p>Some text of the page, with <b>markup</b> around it.</p><a href=\"/p" +
                std::to_string(i) + ".html\">Page " + std::to_string(i) + "</a></div>\n";
    PageWindow pw(page);
    for (auto _ : state)
        pw.w.form->fillLinkList(pw.fileId, pw.page);
    state.counters["links"] = double(pw.destinations->rowCount());
}
BENCHMARK(BM_FillList50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
