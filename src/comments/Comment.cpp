// SPDX-License-Identifier: MIT
#include "comments/Comment.h"

#include <vector>

Comment::~Comment()
{
    // Left to the members, a chain of replies would be freed by one nested
    // destructor call per level, and a long enough chain (a crafted log)
    // would exhaust the stack. Instead every reply that nobody else holds
    // gives up its own replies to this loop before it goes.
    if (replies.isEmpty())
        return;
    std::vector<std::shared_ptr<Comment>> pending(replies.begin(), replies.end());
    replies.clear();
    while (!pending.empty()) {
        std::shared_ptr<Comment> next = std::move(pending.back());
        pending.pop_back();
        if (next && next.use_count() == 1) {
            for (std::shared_ptr<Comment> &reply : next->replies)
                pending.push_back(std::move(reply));
            next->replies.clear();
        }
    }
}
