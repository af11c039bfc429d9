// The tabs of a property sheet in as many rows as the sheet's width needs, as the system's sheet
// shows them: no tab is cut or scrolled away, and the row of the chosen tab sits next to the page.
#pragma once
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

namespace talvexui {

class SheetTabs : public QWidget {
  public:
    explicit SheetTabs(QWidget* parent = nullptr);

    void AddTab(const QString& text);
    int Count() const { return m_texts.size(); }
    QString Text(int index) const { return m_texts.value(index); }
    int Current() const { return m_current; }
    // Marks the tab chosen without telling the handler.
    void SetCurrent(int index);
    // The width the rows fill.
    void SetRowWidth(int width);
    // A click on a tab other than the current one; the handler decides (SetCurrent).
    void OnChosen(std::function<void(int)> handler) { m_chosen = std::move(handler); }

    // The tab's place, for tests and clicks.
    QRect TabRect(int index) const;
    int Rows() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // Tabs per row, in their order; the rows in the order they are drawn from the top.
    std::vector<std::vector<int>> Layout() const;
    QSize TabSize(int index) const;

    QStringList m_texts;
    int m_current = -1;
    int m_rowWidth = 400;
    std::function<void(int)> m_chosen;
};

} // namespace talvexui
