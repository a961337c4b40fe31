// The HTTP surface: the service's REST API under /api/v1 and the device
// approval page under /device.
#pragma once

#include <string>

#include <httplib.h>

#include "devserver/auth.h"
#include "devserver/pki.h"
#include "devserver/store.h"

namespace orvane::devserver {

// Everything the request handlers share; owned by main.
struct Service {
  Store& store;
  Auth& auth;
  DeviceFlow& devices;
  const Pki& pki;
};

// How one listener is reached, for links that the server hands out when a
// request carries no usable Host header.
struct ListenerInfo {
  std::string scheme;    // "http" or "https"
  std::string hostPort;  // "127.0.0.1:8080", "[::1]:8443"
};

// Routes every request of `server` to the API. The service must outlive it.
void installRoutes(httplib::Server& server, Service& service, const ListenerInfo& listener);

}  // namespace orvane::devserver
