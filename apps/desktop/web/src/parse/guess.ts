// Which reminder category or note folder a captured text belongs to, from the categories and folders the page
// keeps (setTags / setFolders of util).
import { findTag, getFolders, getTags } from '../util';

/** The built-in category words, tried in this order; a row counts only while a category with its id exists. */
const CATEGORY_WORDS: readonly (readonly [string, RegExp])[] = [
  ['cycle', /还款|信用卡|房租|水电|燃气|账单|订阅|续费|物业|社保|缴费|交费/],
  ['work', /会议|开会|方案|报告|项目|客户|老板|领导|同事|周报|日报|月报|PPT|ppt|邮件|加班|面试|合同|需求|上线|评审|汇报|对接/],
  ['health', /体检|看病|医院|医生|挂号|复查|复诊|吃药|服药|打针|疫苗|牙医|看牙|洗牙|血压|血糖|跑步|健身|锻炼|运动|瑜伽|游泳|拉伸|喝水|维生素|鱼油|早睡|午睡|眼保健操|减肥|称体重/],
  ['like', /跑步|健身|瑜伽|游泳|电影|游戏|看书|读书|吃(?!药)|餐厅|旅行|旅游|音乐|演唱会|球|展览|咖啡|追剧|练琴/],
  ['life', /妈|爸|家|买|取|快递|洗|做饭|打扫|医院|体检|看病|吃药|孩子|老婆|老公|朋友|生日|理发|浇水|倒垃圾/],
];
const BUILT_IN_IDS = new Set(CATEGORY_WORDS.map(([id]) => id));

/** The reminder category a text belongs to: a built-in row's words, else a category named in it; else null. */
export function guessCategory(text: string): string | null {
  for (const [id, words] of CATEGORY_WORDS) {
    if (findTag(id) && words.test(text)) return id;
  }
  const named = getTags().find((tag) => !BUILT_IN_IDS.has(tag.id) && [...tag.name].length >= 2 && text.includes(tag.name));
  return named ? named.id : null;
}

/** Whether the whole text is one web address with the scheme http or https. */
export function isWebAddress(text: string): boolean {
  return /^https?:\/\/\S+$/i.test(text.trim());
}

/** The note folder a text belongs to: a folder named in it, else "toread" for a lone web address; else null. */
export function guessFolder(text: string): string | null {
  const folders = getFolders();
  const named = folders.find((folder) => [...folder.name].length >= 2 && text.includes(folder.name));
  if (named) return named.id;
  if (isWebAddress(text) && folders.some((folder) => folder.id === 'toread')) return 'toread';
  return null;
}
