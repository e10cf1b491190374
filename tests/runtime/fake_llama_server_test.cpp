// The stand-in llama-server's scripted replies, which the main window's end-to-end tests
// rely on.
#include "platform/process.h"
#include "runtime/local_server.h"
#include "support/fake_llama.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <thread>

namespace {

// Sends one request on a connection of its own and returns the body whatever the status is. The
// body has to be written to the stream before receiveResponse is called, and a connection that
// fails throws, which fails the test. The status is stored only when the caller passes a pointer.
std::string Post(int port, const std::string& path, const std::string& body, int* status = nullptr) {
    Poco::Net::HTTPClientSession session("127.0.0.1", Poco::UInt16(port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    // The length counts bytes, not characters, so it also holds for a UTF-8 body.
    request.setContentLength(std::streamsize(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string out;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), out);
    if (status) *status = int(response.getStatus());
    return out;
}

} // namespace

// Three scripted replies are met by four requests, so the last request shows what happens once the
// script has run out.
TEST(FakeLlamaServer, ScriptedRepliesComeInOrder) {
    cw_test::FakeLlamaControl fake;
    const std::string script = cw_test::CurrentHome() + "/replies.json";
    // The temporary stream is closed at the end of the statement, so the whole script is on disk
    // before the server starts.
    std::ofstream(script) << R"([{"tool_calls":[{"name":"read","arguments":"{\"path\":\"a.txt\"}"}]},
        {"content":"All done.","reasoning_content":"Thinking it over"}, {"status":503}])";
    fake.Set("replies_file", script);
    fake.Set("load_ms", "0");
    const std::string model = cw_test::CurrentHome() + "/m.gguf";
    std::ofstream(model) << "GGUF";
    const int port = cw_test::FreeLoopbackPort();
    cw_platform::ChildSpec spec;
    spec.argv = {cw_test::FakeLlamaControl::WrapperPath(), "-m", model, "--port", std::to_string(port), "--jinja"};
    std::string error;
    // The handle has to stay in scope until the last Post, as it owns the running server process.
    auto server = cw_platform::ChildProcess::Start(spec, error);
    ASSERT_TRUE(server) << error;
    // Waits at most 1000 x 20 ms, about 20 seconds, for the health check to succeed. Posting
    // earlier could meet a port that nobody listens on yet.
    for (int i = 0; i < 1000 && !ProbeHealthOnPort(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const std::string request = R"({"messages":[{"role":"user","content":"hi"}]})";
    Poco::JSON::Parser parser;
    // This uses up the first scripted reply. Its arguments are a JSON text inside a JSON string,
    // so they are compared as text and not as an object.
    auto first = parser.parse(Post(port, "/v1/chat/completions", request)).extract<Poco::JSON::Object::Ptr>();
    auto call = first->getArray("choices")->getObject(0)->getObject("message")->getArray("tool_calls")->getObject(0);
    EXPECT_EQ(call->getObject("function")->getValue<std::string>("name"), "read");
    EXPECT_EQ(call->getObject("function")->getValue<std::string>("arguments"), "{\"path\":\"a.txt\"}");
    EXPECT_EQ(first->getArray("choices")->getObject(0)->getValue<std::string>("finish_reason"), "tool_calls");

    // The second reply is asked for as a stream, which splits the texts at word starts: "All
    // done." has a piece " done." with the space in front, and "Thinking it over" begins with the
    // piece "Thinking".
    const std::string stream =
        Post(port, "/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}],"stream":true})");
    EXPECT_NE(stream.find("\"reasoning_content\":\"Thinking\""), std::string::npos) << stream;
    EXPECT_NE(stream.find("\"content\":\" done.\""), std::string::npos) << stream;
    EXPECT_NE(stream.find("data: [DONE]"), std::string::npos);

    // Set to 0 first, so a request that stored no status could not pass as a 503.
    int status = 0;
    Post(port, "/v1/chat/completions", request, &status);
    EXPECT_EQ(status, 503);
    Post(port, "/v1/chat/completions", request, &status); // the last reply repeats
    EXPECT_EQ(status, 503);
}
