import { describe, expect, it } from 'vitest';
import { attachmentUrl, setAttachmentDir, sizeText } from './md';

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [5242880, '5.0 MB'],
    [10485759, '10.0 MB'],
    [12582912, '12 MB'],
  ])('%i bytes', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('attachmentUrl', () => {
  it('joins the attachments folder and the stored name with "\\"', () => {
    setAttachmentDir('C:\\data\\attachments');
    expect(attachmentUrl('a1.png')).toBe(`/asset/${encodeURIComponent('C:\\data\\attachments\\a1.png')}?t=`);
  });
});
