#pragma once
// The skinned progress bar: a plain progress bar until a tile bitmap is set, then a
// dark background with the filled part tiled from that bitmap.
#include <QImage>
#include <QProgressBar>

class CProgressCtrlST : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressCtrlST(QWidget* parent = nullptr);
    ~CProgressCtrlST() override;

    // Replaces the tile. 0 when it was taken; 1 when its size cannot be read (a null
    // image), and the bar then paints like a plain one again.
    int SetBitmap(const QImage& bitmap);
    // Stores the bounds (range = |upper - lower|, at least 1) and passes them on.
    void SetRange(int lower, int upper);
    // Clamps to the bounds, stores and passes on.
    void SetPos(int pos);
    // The highest position that paints no more than this percentage (the painted
    // share adds the lower bound to the position); the lowest when every one does.
    void SetPaintedPercent(int percent);
    void SetStep(int step) { m_nStep = step; }
    // Adds the step, lowered to the upper bound when above it.
    void StepIt();
    // A one-pixel black frame inside the edge, like a bar with a border style.
    void SetBorder(bool border);

    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    int GetRange() const { return m_nRange; }
    int GetStep() const { return m_nStep; }
    bool HasBitmap() const { return !m_bmpTile.isNull(); }

    // The percentage painted: (|lower| + position) * (100 / range), truncated. The sum
    // is what the bar has always painted: with bounds 1 to 100, position 100 paints
    // 102 percent, which fills the bar to one pixel before its end.
    int PaintedPercent() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws text over the bar; this bar draws none.
    virtual void DrawText(QPainter& painter, const QRect& client, const QRect& filled);

private:
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nRange = 100;
    int m_nStep = 0;
    int m_nPos = 0;
    QImage m_bmpTile;
    int m_nTileWidth = 0;
    int m_nTileHeight = 0;
    bool m_bBorder = false;
};
