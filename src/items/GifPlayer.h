// SPDX-License-Identifier: MIT
#pragma once

#include "items/GifFrameDecoder.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <memory>

// Plays a GIF from a GifFrameDecoder: frames no larger than the decoder's
// canvas, decoded one at a time when their turn comes. Only a GIF whose every
// frame is cheap to decode again (MaxAnimatedFrameArea) is animated; any
// other shows its first frame for good, decoded once.
//
// Delays below 20 ms count as 100 ms, as browsers do; the looping extension
// is honoured (without one the animation plays once and stops on its last
// frame). A new player is paused until started. GUI thread only.
class GifPlayer : public QObject
{
    Q_OBJECT

public:
    // Decodes the first frame at once.
    explicit GifPlayer(std::unique_ptr<GifFrameDecoder> decoder, QObject *parent = nullptr);
    ~GifPlayer() override;

    QImage currentImage() const { return m_current; }
    int currentFrameNumber() const;
    int frameCount() const;
    bool isAnimated() const { return m_animated; }

    // Starts or resumes the animation (nothing for a still or finished one).
    void start();
    void setPaused(bool paused);
    bool isRunning() const { return m_timer.isActive(); }
    // Shows the next frame now; false when there is none to show.
    bool jumpToNextFrame();

    // Frames above this many pixels are not decoded again and again on the
    // GUI thread: four times the area of the largest still.
    static constexpr qint64 MaxAnimatedFrameArea = qint64(4) * 1600 * 1600;

Q_SIGNALS:
    void frameChanged(int frameNumber);

private:
    void scheduleNext();

    std::unique_ptr<GifFrameDecoder> m_decoder;
    QTimer m_timer;
    QImage m_current;
    bool m_animated = false;
    bool m_running = false;
    int m_playsLeft = 0; // -1 for ever, 0 once finished
};
