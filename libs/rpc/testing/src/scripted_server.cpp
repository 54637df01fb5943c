/*
 * Implements the scripted test server as a callback generic service: gRPC calls CreateReactor for
 * each incoming call, whatever its method, and each Reactor reads one request, records the call
 * and takes the next scripted reply through take, then answers. A reply with a delay is answered
 * from a thread kept in delayed, and the destructor joins those threads before shutting the server
 * down. The script, the fallback, the call records and the threads are shared between gRPC's
 * threads and the test thread under one mutex.
 */
#include "quillset/rpc/testing/scripted_server.h"

#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

namespace quillset::rpc::testing {

struct ScriptedServer::Impl : grpc::CallbackGenericService {
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    // The read starts in the constructor, so each call waits for one request message before it is
    // answered.
    Reactor(Impl* owner, grpc::GenericCallbackServerContext* context) : m_owner(owner), m_context(context) {
      StartRead(&m_request);
    }

    void OnReadDone(bool ok) override {
      // A client that ends its call without sending a message gets INTERNAL and is not recorded.
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
        return;
      }
      m_reply = m_owner->take(*m_context);
      // The sleep runs on its own thread so that it does not hold up gRPC's callback thread; the
      // reactor lives on until OnDone.
      if (m_reply.delay.count() > 0) {
        std::lock_guard lock(m_owner->mutex);
        m_owner->delayed.emplace_back([this] {
          std::this_thread::sleep_for(m_reply.delay);
          respond();
        });
        return;
      }
      respond();
    }

    void OnWriteDone(bool) override {}
    // gRPC calls OnDone once the call is finished; this frees the reactor that CreateReactor
    // allocated.
    void OnDone() override { delete this; }

   private:
    void respond() {
      // An OK reply with send_payload false finishes with OK and no message.
      if (m_reply.code == grpc::StatusCode::OK && m_reply.send_payload) {
        grpc::Slice slice(m_reply.payload);
        m_response = grpc::ByteBuffer(&slice, 1);
        StartWriteAndFinish(&m_response, grpc::WriteOptions(), grpc::Status::OK);
        return;
      }
      Finish(grpc::Status(m_reply.code, m_reply.message));
    }

    Impl* m_owner;
    grpc::GenericCallbackServerContext* m_context;
    grpc::ByteBuffer m_request;
    grpc::ByteBuffer m_response;
    ScriptedReply m_reply;
  };

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    return new Reactor(this, context);
  }

  ScriptedReply take(const grpc::GenericCallbackServerContext& context) {
    ReceivedCall call;
    call.method = context.method();
    call.peer = context.peer();
    const auto& metadata = context.client_metadata();
    // A call without authorization metadata leaves the field empty.
    if (auto it = metadata.find("authorization"); it != metadata.end()) {
      call.authorization = std::string(it->second.data(), it->second.size());
    }
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    // The fallback is copied, not consumed, so it answers every call after the script runs out.
    if (script.empty()) return fallback;
    ScriptedReply reply = std::move(script.front());
    script.pop_front();
    return reply;
  }

  mutable std::mutex mutex;
  std::deque<ScriptedReply> script;   // guarded by mutex
  ScriptedReply fallback;             // guarded by mutex
  std::vector<ReceivedCall> calls;    // guarded by mutex
  std::vector<std::thread> delayed;   // guarded by mutex
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

ScriptedServer::ScriptedServer(std::optional<ServerTls> tls) : m_impl(std::make_unique<Impl>()) {
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (tls) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({tls->private_key_pem, tls->certificate_chain_pem});
    credentials = grpc::SslServerCredentials(options);
  }
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose; gRPC writes the chosen port into m_impl->port during
  // BuildAndStart.
  builder.AddListeningPort("127.0.0.1:0", credentials, &m_impl->port);
  builder.RegisterCallbackGenericService(m_impl.get());
  m_impl->server = builder.BuildAndStart();
}

ScriptedServer::~ScriptedServer() {
  std::vector<std::thread> delayed;
  {
    std::lock_guard lock(m_impl->mutex);
    delayed.swap(m_impl->delayed);
  }
  // Delayed answers finish their calls before Shutdown begins.
  for (std::thread& thread : delayed) thread.join();
  if (m_impl->server) {
    // In-flight calls get one second before they are cancelled; Wait returns once the server has
    // stopped.
    m_impl->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    m_impl->server->Wait();
  }
}

int ScriptedServer::port() const { return m_impl->port; }

std::string ScriptedServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

void ScriptedServer::push(ScriptedReply reply) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->script.push_back(std::move(reply));
}

void ScriptedServer::set_default(ScriptedReply reply) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->fallback = std::move(reply);
}

std::vector<ReceivedCall> ScriptedServer::calls() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->calls;
}

std::size_t ScriptedServer::call_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->calls.size();
}

// Counts distinct peer strings; each connection has its own client address, so calls on one
// connection count once.
std::size_t ScriptedServer::connection_count() const {
  std::lock_guard lock(m_impl->mutex);
  std::set<std::string> peers;
  for (const ReceivedCall& call : m_impl->calls) peers.insert(call.peer);
  return peers.size();
}

}  // namespace quillset::rpc::testing
