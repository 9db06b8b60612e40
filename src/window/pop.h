#pragma once

// The splash window: the splash picture alone, without frame, title bar or task-bar button,
// centred on the screen while the program starts.

#include <QLabel>
#include <QWidget>

class pop : public QWidget {
    Q_OBJECT
  public:
    pop();

    // Shows the window without blocking; showing loads it, which runs its Load handling.
    void Show();

    QLabel* Picture1;

  private:
    void Form_Load();
};
