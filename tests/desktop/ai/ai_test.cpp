/*
 * Checks the parts of an AI call directly, without the program or a server: which addresses may be
 * called, how settings become a base address and a JSON body, what the prompts contain, and how
 * attachment lines lost in tidying return. Expected prompts and sentences are compared as literal
 * text, so a change of wording has to be made here too.
 */
#include "ai/ai.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quibra {
namespace {

TEST(AiRequest, TheKeyTravelsOnlyOverHttpsOrToThisComputer) {
  // Scheme and host are compared without regard to case, and a port, a path or a user name does
  // not matter. The whole 127.x.x.x range counts as this computer.
  for (const char* ok : {"https://api.example.com/chat/completions", "HTTPS://x", "http://127.0.0.1:8080/v1",
                         "http://127.9.9.9/", "http://localhost:3000", "http://LOCALHOST/x", "http://[::1]:11434/v1",
                         "http://user@127.0.0.1/v1"})
    EXPECT_TRUE(ai_address_allowed(ok)) << ok;
  for (const char* refused : {"http://api.example.com/v1", "http://128.0.0.1/", "http://localhost.example.com/",
                              "http://127.0.0.1.example.com/", "http://[::2]/", "ftp://127.0.0.1/",
                              "http://127.0.0.1@evil.example/"})
    EXPECT_FALSE(ai_address_allowed(refused)) << refused;
}

TEST(AiRequest, BaseModelAndBody) {
  Settings s;
  s.ai_base = "  https://x.example/v1//  ";
  EXPECT_EQ(ai_base_of(s), "https://x.example/v1");
  s.ai_base = "   ";
  EXPECT_EQ(ai_base_of(s), "https://api.deepseek.com");
  // Only a blank setting gives the default address. One made of slashes is not blank, so stripping
  // them leaves an empty base.
  s.ai_base = "///";
  EXPECT_EQ(ai_base_of(s), "");
  // The body is compared as text, so the order of its fields is part of what is checked.
  EXPECT_EQ(ai_request_body("m", "sys", "用户", true),
            R"({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"user","content":"用户"}],)"
            R"("temperature":0.3,"stream":false,"response_format":{"type":"json_object"}})");
  EXPECT_EQ(ai_request_body("m", "s", "u", false).find("response_format"), std::string::npos);
}

TEST(AiRequest, ABlankKeyMakesNoRequest) {
  Settings s;
  s.ai_key = "   ";
  s.ai_base = "http://127.0.0.1:1";  // nothing listens here; no request is tried
  auto r = ai_chat(AiRequest{s, "a", "b", false, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "还没有填写 AI 的 API Key，可以在「设置」里填");
}

TEST(AiPrompts, ParsePromptPlaceholdersAndCategoryRules) {
  // The parents form the chain work, p1, p2, p3. A category is shown with at most the last three
  // names of its path, so p3 appears as 项目/细节/更细 without 工作. The category rpic must not be offered
  // at all.
  Settings s;
  s.tags = {};
  s.note_cats = {TagDef{.id = "work", .name = "工作"}, TagDef{.id = "rpic", .name = "提醒图片"},
                 TagDef{.id = "p1", .name = "项目", .parent = "work"},
                 TagDef{.id = "p2", .name = "细节", .parent = "p1"}, TagDef{.id = "p3", .name = "更细", .parent = "p2"}};
  std::string prompt = ai_parse_prompt(s);
  EXPECT_NE(prompt.find(R"("tag":"null","due")"), std::string::npos);
  EXPECT_NE(prompt.find(R"("tag":"work|p1|p2|p3|null","link")"), std::string::npos);
  EXPECT_NE(prompt.find("\n- 用户没有设提醒分类，提醒的 tag 一律 null。\n"), std::string::npos);
  EXPECT_NE(prompt.find("- 笔记的 tag 从用户的笔记分类里选最贴切的，填 id（名字=id）：工作=work，工作/项目=p1，"
                        "工作/项目/细节=p2，项目/细节/更细=p3。都不合适就 null。"),
            std::string::npos);
  EXPECT_EQ(prompt.find("rpic"), std::string::npos);
  EXPECT_EQ(prompt.find("{TAG"), std::string::npos);
  EXPECT_EQ(prompt.find("{NOTE"), std::string::npos);
  // 30 lines, one of which ("{TAG_RULE}") became the two category rule lines.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 30);
  EXPECT_TRUE(prompt.starts_with("你是一个提醒和笔记助手。"));
  // Without a newline at the end, 30 newlines make 31 lines: the 30 of the template and the one
  // that the split rule added.
  EXPECT_FALSE(prompt.ends_with("\n"));
}

TEST(AiPrompts, FixedPromptsHaveTheirLines) {
  auto lines = [](std::string_view s) { return std::count(s.begin(), s.end(), '\n') + 1; };
  EXPECT_EQ(lines(ai_morning_prompt()), 4);
  EXPECT_EQ(lines(ai_tidy_prompt()), 12);
  EXPECT_TRUE(ai_tidy_prompt().ends_with("- 原文已经很规整的话，原样返回。"));
}

TEST(AiPrompts, LostAttachmentLinesComeBack) {
  // The second line is lost and returns trimmed at the end. The third has words after its link, so
  // it is ordinary text and stays lost. The fourth is still in the result and must not be doubled.
  std::string given = "标题行\n  ![图](att:abc.png)  \n[文件](att:f.pdf) 还有字\n[留着](att:k.zip)\n";
  EXPECT_EQ(restore_attachment_lines("整理后\n[留着](att:k.zip)", given),
            "整理后\n[留着](att:k.zip)\n![图](att:abc.png)");
}

}  // namespace
}  // namespace quibra
