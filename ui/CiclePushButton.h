#pragma once

#include <QPushButton>

class QResizeEvent;

// A push button that stays pill-shaped at any size: each resize rebuilds its
// style sheet with a corner radius and side insets of about half its height.
class CiclePushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CiclePushButton(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
};
