#pragma once

// Who this copy is in a match: the server, whose clock the match runs on and which answers the
// client's clock requests, or the client.
enum class Role { Server, Client };
