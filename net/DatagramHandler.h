#pragma once

#include "Datagram.h"
#include "ReplyBatch.h"

#include <span>

// What answers the datagrams one socket of a UdpSocketGroup reads: called
// on that socket's thread only, one batch at a time, so that what it keeps
// for itself needs no lock.
class DatagramHandler
{
public:
    virtual ~DatagramHandler() = default;

    // Answers a batch: adds to replies, empty when called, at most one reply
    // a request. The requests' bytes are valid only during the call.
    virtual void answer(std::span<const Datagram> requests, ReplyBatch &replies) = 0;
    // Once the replies are sent, or failed: each one says which.
    virtual void sent(const ReplyBatch &replies) = 0;
};
