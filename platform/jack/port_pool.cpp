// The pool of our idle ports (port_pool.h has the rules).
#include "port_pool.h"

namespace yav::jack {

jack_port_t* PortPool::Take(Client& client, unsigned long flags, const std::string& name) {
    std::vector<jack_port_t*>& idle = Idle(flags);
    if (idle.empty()) return client.Register(name, flags);
    jack_port_t* port = idle.back();
    idle.pop_back();
    return port;
}

void PortPool::Give(Client& client, unsigned long flags, jack_port_t* port) {
    if (client.PartPort(port)) Idle(flags).push_back(port);
}

}  // namespace yav::jack
