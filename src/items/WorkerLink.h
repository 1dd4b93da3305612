// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaObject>
#include <QMutex>

#include <memory>
#include <utility>

// The way back from work on the decoding queue's threads to the object that
// asked for it, which may be gone by the time the work ends. A report posted
// through the link runs on the owner's thread, with the owner, unless the
// owner has let go of the link by then (detach, which its destructor calls):
// reports posted before that are dropped too. The owner and its work share
// the link (std::make_shared).
//
// post and isAttached: any thread; detach: the owner's thread only.
template <typename Owner> class WorkerLink : public std::enable_shared_from_this<WorkerLink<Owner>>
{
public:
    explicit WorkerLink(Owner *owner)
        : m_owner(owner)
    {
    }

    // No report runs from now on.
    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_owner = nullptr;
    }

    bool isAttached() const
    {
        QMutexLocker lock(&m_mutex);
        return m_owner != nullptr;
    }

    // Runs report(owner) on the owner's thread while the owner keeps the link.
    template <typename Report> void post(Report report)
    {
        // Held while posting: the owner cannot finish going in between, and
        // once it has gone, whatever was posted to it goes with it.
        QMutexLocker lock(&m_mutex);
        if (!m_owner)
            return;
        Owner *target = m_owner;
        QMetaObject::invokeMethod(
            target,
            [link = this->shared_from_this(), target, report = std::move(report)]() mutable {
                if (link->isAttached())
                    report(target);
            },
            Qt::QueuedConnection);
    }

private:
    mutable QMutex m_mutex;
    Owner *m_owner;
};
