// SPDX-License-Identifier: MIT
#include "items/GifPlayer.h"

#include <algorithm>

GifPlayer::GifPlayer(std::unique_ptr<GifFrameDecoder> decoder, QObject *parent)
    : QObject(parent)
    , m_decoder(std::move(decoder))
{
    m_timer.setSingleShot(true);
    // The timer is single-shot: each timeout shows one frame and rearms only when a frame was
    // shown. A finished animation therefore leaves the timer stopped.
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        if (jumpToNextFrame())
            scheduleNext();
    });
    if (!m_decoder || !m_decoder->isValid())
        return;
    m_current = m_decoder->nextFrame();
    m_animated = m_decoder->frameCount() > 1 && m_decoder->largestFrameArea() <= MaxAnimatedFrameArea;
    const int loops = m_decoder->loopCount();
    // Counts whole passes. No looping extension (-1) gives 1 + 0 = 1 pass, a count of 3 gives 1 +
    // 3 = 4 passes, and a count of 0 gives -1, which is never decremented, so play goes on for
    // ever.
    m_playsLeft = loops == 0 ? -1 : 1 + std::max(loops, 0);
}

GifPlayer::~GifPlayer() = default;

int GifPlayer::currentFrameNumber() const { return m_decoder ? m_decoder->currentFrame() : -1; }

int GifPlayer::frameCount() const { return m_decoder && m_decoder->isValid() ? m_decoder->frameCount() : 0; }

void GifPlayer::start() { setPaused(false); }

void GifPlayer::setPaused(bool paused)
{
    // A finished animation rests on its last frame.
    m_running = !paused && m_animated && m_playsLeft != 0;
    if (m_running && !m_timer.isActive())
        scheduleNext();
    else if (!m_running)
        m_timer.stop();
}

void GifPlayer::scheduleNext()
{
    if (!m_running)
        return;
    const int delay = m_decoder->frameDelay(m_decoder->currentFrame());
    // The delay is the one stored for the frame now shown. For example, 10 ms becomes 100 ms,
    // while 20 ms stays 20 ms.
    m_timer.start(delay < 20 ? 100 : delay);
}

bool GifPlayer::jumpToNextFrame()
{
    if (!m_animated || m_playsLeft == 0)
        return false;
    // Leaving the last frame ends a pass. With 1 pass left the decrement reaches 0 and the player
    // stops on that last frame instead of wrapping to the first. With -1 the `m_playsLeft > 0`
    // test skips the decrement.
    if (m_decoder->currentFrame() == m_decoder->frameCount() - 1 && m_playsLeft > 0 && --m_playsLeft == 0) {
        m_running = false;
        m_timer.stop();
        return false;
    }
    m_current = m_decoder->nextFrame();
    Q_EMIT frameChanged(m_decoder->currentFrame());
    return true;
}
