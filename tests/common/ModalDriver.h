// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers modal windows in place of a person: while it exists it looks for
// the active modal widget every few milliseconds and hands it to the handler,
// again on every look until the handler has closed it. A modal window that
// the handler's own answer raises (a question asked by a dialog it accepts)
// reaches the handler too, while the first call is still running.
class ModalDriver
{
public:
    using Handler = std::function<void(QWidget *modal)>;

    explicit ModalDriver(Handler handler)
        : m_handler(std::move(handler))
    {
        scheduleLook();
    }

    ModalDriver(const ModalDriver &) = delete;
    ModalDriver &operator=(const ModalDriver &) = delete;

    // How often a modal window was handed over.
    int looks() const { return m_looks; }

private:
    // A new single-shot timer for every look: a timer does not fire again
    // while its own slot runs, and the handler may run a nested event loop.
    void scheduleLook()
    {
        QTimer::singleShot(10, &m_context, [this]() {
            scheduleLook();
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible()) {
                ++m_looks;
                m_handler(modal);
            }
        });
    }

    Handler m_handler;
    QObject m_context;
    int m_looks = 0;
};
