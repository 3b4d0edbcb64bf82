// Decoding a picture file and cropping a square of it into the avatar the
// account keeps: 512 x 512 WebP.

export const AVATAR_SIZE = 512;
export const AVATAR_QUALITY = 0.9;

/** A decoded picture with its size in pixels. */
export interface Picture {
  source: CanvasImageSource;
  width: number;
  height: number;
  url: string;
}

/** Decodes a file; rejects when it is not a picture the page can read. */
export function decodePicture(file: Blob): Promise<Picture> {
  const url = URL.createObjectURL(file);
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () =>
      img.naturalWidth > 0 && img.naturalHeight > 0
        ? resolve({ source: img, width: img.naturalWidth, height: img.naturalHeight, url })
        : reject(new Error("empty picture"));
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error("unreadable picture"));
    };
    img.src = url;
  });
}

/** The square of the picture to keep, in its own pixels. */
export interface CropBox {
  x: number;
  y: number;
  size: number;
}

/** Draws the square into the avatar's size and answers it as a data URL. */
export function renderAvatar(p: Picture, box: CropBox): string {
  const canvas = document.createElement("canvas");
  canvas.width = AVATAR_SIZE;
  canvas.height = AVATAR_SIZE;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.drawImage(p.source, box.x, box.y, box.size, box.size, 0, 0, AVATAR_SIZE, AVATAR_SIZE);
  return canvas.toDataURL("image/webp", AVATAR_QUALITY);
}
