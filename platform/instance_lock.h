// One daemon per network namespace.
//
// Two daemons beside each other would both bind the node's ports (every bind
// allows reuse) and split its unicast traffic between them. The lock is an
// abstract Unix socket name: the kernel keeps those per network namespace and
// drops the name when its holder ends, however it ends, so nodes of a test
// network on one machine, each in a namespace of its own, all start, and no
// stale lock is ever left behind.
#pragma once

// Takes the lock `name` for this process's network namespace: 0 on success,
// EADDRINUSE while another process holds it, or the errno of the socket call
// that failed. The lock is held until instance_lock_release (or the process
// ends); it is not inherited by programs the process starts.
int instance_lock_take(const char* name);
void instance_lock_release();
